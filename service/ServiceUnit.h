#pragma once
// The service host: owns the pairings' workers, loads them from the pairing list at start,
// changes them on the commands of the command server, and stops them at the end.
//
// Threads: the thread that calls Run is the service's main thread. Start, every command,
// every worker's end handler and Stop run there, one at a time, so none of them ever meets
// another halfway. The command server's listener hands requests over and waits; workers hand
// their end over without waiting.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CommandServerUnit.h"
#include "GUIDUnit.h"
#include "MainThreadQueueUnit.h"
#include "PairingListUnit.h"
#include "VX8ThreadWUnit.h"

namespace vx8 {

inline constexpr std::chrono::milliseconds VX8StopWaitLimit{60000};

struct TServiceOptions {
  bool LogCOM0COM = false;  // every run of the port tool goes to the event log
  std::uint16_t CommandPort = 27492;
};

class TVX8 {
 public:
  explicit TVX8(TServiceOptions aOptions);
  ~TVX8();
  TVX8(const TVX8&) = delete;
  TVX8& operator=(const TVX8&) = delete;

  // Starts the service and serves until RequestStop (from any thread), then stops it. The
  // start fails with an exception whose message says why (the pairing list cannot be opened,
  // the command port cannot be bound); aOnReady runs once the start has succeeded.
  void Run(const std::function<void()>& aOnReady);
  void RequestStop();

  // The handling of one command datagram (main thread); the reply, or nothing.
  std::optional<std::string> UDPServerUDPRead(std::span<const std::uint8_t> aDatagram,
                                              std::optional<std::uint32_t> aSender);

 private:
  struct TWorker {
    std::uint64_t Id;
    std::unique_ptr<TVX8Thread> Thread;
  };

  void ServiceStart();
  void ServiceStop();
  void StartVX8Threads();
  void StopVX8Threads();
  void VX8ThreadLog(const std::string& aMessage, std::uint32_t aType);
  void VX8ThreadTerminate(std::uint64_t aId);
  TVX8Thread* FindVX8ThreadByGUID(const TGUID& aGUID);
  void CreateWorker(const TGUID& aGUID, const TPairingValues& aValues);
  // Frees the worker of aGUID, if any, and removes its port pair; false when a pair could not
  // be removed.
  bool FreeWorker(const TGUID& aGUID);

  std::string Add(const nlohmann::json& aRequest);
  std::string Edit(const nlohmann::json& aRequest);
  std::string Delete(const nlohmann::json& aRequest);
  std::string WithRebootNote(std::string aNotes) const;
  std::string SendErrorReply(const std::string& aText);

  const TServiceOptions FOptions;
  bool FCOM0COMMode = false;
  std::vector<TWorker> FVX8Threads;
  std::uint64_t FNextWorkerId = 1;
  TMainThreadQueue FMainThread;
  std::unique_ptr<TCommandServer> FUDPServer;
};

}  // namespace vx8
