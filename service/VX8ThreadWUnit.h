#pragma once
// The bridge worker: one thread per pairing of a local port with a converter's interface.
//
// It sets up the local port (a virtual port pair whose public side bears the pairing's port
// name, or a named pipe of that name when the port tool is absent); while no user program has
// the port open it reads the converter's information block every 1000 ms and keeps users out
// while the converter's interface is busy or unreachable; while a user program has the port
// open it keeps the data channel open (TCP 1338/1339, or USB data commands) and relays bytes
// both ways; after every cycle it publishes its status.
//
// The worker waits on events, not on time: it blocks in one poll over the local port, the
// data connection and its wake-up event, with the next due time (information read,
// keep-alive) as the time-out. USB has no event to wait on: it fetches back to back while data
// flows and backs off by a few milliseconds while the fetches come back empty.
//
// Threads: the constructor starts the worker thread. Edit, Terminate, ClearStatus and the
// destructor may be called from any other thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EventLogUnit.h"
#include "GUIDUnit.h"
#include "PortEndpointUnit.h"
#include "RelayQueueUnit.h"
#include "TCPDataChannelUnit.h"
#include "VX8ClassesUnit.h"
#include "VX8ConfigUnit.h"
#include "VX8StatusWriterUnit.h"
#include "platform/Poll.h"

namespace vx8 {

inline constexpr std::chrono::milliseconds InfoReadPeriod{1000};
inline constexpr std::chrono::milliseconds KeepAlivePeriod{1000};
inline constexpr std::size_t PortReadChunk = 2048;  // bytes taken from the local port at once
inline constexpr std::size_t USBDataPiece = 128;    // largest USB data command payload
inline constexpr std::size_t RelayBacklogLimit =
    std::size_t{64} * 1024;  // bytes waiting in either direction

class TVX8Thread {
 public:
  // Runs on the worker's own thread once Execute has ended, normally or with an error; the
  // service hands it over to its main thread.
  using TOnTerminate = std::function<void(TVX8Thread& aThread)>;

  TVX8Thread(const TGUID& aGUID, std::string aVCP, TVX8Communication aVX8CommunicationType,
             std::string aVX8CommunicationAddress, TVX8Interface aVX8Interface,
             TLogProcedure aLogProcedure, TOnTerminate aOnTerminate);
  // Ends the thread (Terminate and wait), closes the port handles and releases the status
  // memory without clearing it. The port pair is not removed.
  ~TVX8Thread();
  TVX8Thread(const TVX8Thread&) = delete;
  TVX8Thread& operator=(const TVX8Thread&) = delete;

  [[nodiscard]] const TGUID& GUID() const { return FGUID; }
  [[nodiscard]] int CNCIndex() const { return FCNCIndex; }
  [[nodiscard]] const std::string& VCP() const { return FVCP; }
  [[nodiscard]] std::pair<TVX8Communication, std::string> VX8CommunicationPair() const;
  [[nodiscard]] TVX8Interface VX8Interface() const;

  // Changes the link of the running worker: the data channel closes, and the next cycle reads
  // the information block and (while a user has the port open) connects with the new link.
  void Edit(TVX8Communication aVX8CommunicationType, const std::string& aVX8CommunicationAddress,
            TVX8Interface aVX8Interface);
  // Asks the thread to end; it ends at once from a wait, or after a running exchange.
  void Terminate();
  [[nodiscard]] bool Finished() const { return FFinished; }
  // The error that ended the thread, if one did (valid once Finished).
  [[nodiscard]] std::exception_ptr FatalException() const { return FFatalException; }
  // Writes the cleared status (used when the thread ended with an error).
  void ClearStatus();

 private:
  using TClock = std::chrono::steady_clock;

  void Execute();
  void SetUpPair();
  void IdleCycle();
  void RelayCycle();
  void KeepEndpointInStep(int aUseCount);
  void UpdateStatus();
  void WaitIdle();
  void WaitRelaying();

  bool ReadInfo();
  [[nodiscard]] int InterfaceUseCount() const;
  bool OpenDataChannel();
  void CloseDataChannel();
  bool SendKeepAlive();
  bool RelayEthernet();
  bool RelayUSB();
  bool TakeFromPort(const std::function<void(std::span<const std::uint8_t>)>& aSink);
  void FlushToPort();

  const TGUID FGUID;
  const std::string FVCP;
  const TLogProcedure FLogProcedure;
  const TOnTerminate FOnTerminate;

  // The link; guarded by FSettings together with the data channel.
  mutable std::mutex FSettings;
  TVX8Communication FVX8CommunicationType;
  std::string FVX8CommunicationAddress;
  TVX8Interface FVX8Interface;
  TTCPDataChannel FTCPClient;
  std::size_t FUSBPiece = USBDataPiece;

  // Worker-thread state.
  std::atomic<int> FCNCIndex{-1};
  THandle FCNCHandle = InvalidHandle;
  THandle FVCPHandle = InvalidHandle;
  bool FCOM0COMMode = false;
  TClock::time_point FNextInfoRead{};
  TClock::time_point FNextKeepAlive{};
  TClock::time_point FNextEndpointTry{};  // pacing of retries that failed
  TClock::time_point FNextConnectTry{};
  bool FInfoConnected = false;
  std::atomic<bool> FDataConnected{false};  // Edit closes the channel from its thread
  bool FVCPEditAllowed = false;
  bool FVX8ConfigAllowed = false;
  bool FVCPOpenedByUser = false;
  TVX8Config FVX8Config{};
  TRelayQueue FToPort;       // bytes from the converter not yet taken by the user
  TRelayQueue FToConverter;  // USB: bytes from the user not yet taken by the converter
  bool FUSBFlowing = false;  // the last USB cycle moved bytes
  std::chrono::milliseconds FUSBBackoff{0};

  TVX8StatusWriter FStatusWriter;
  platform::TWakeEvent FWakeupEvent;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
  std::thread FThread;  // last: starts once everything above is ready
};

}  // namespace vx8
