#pragma once
// The writer side of a pairing's status memory, owned by its bridge worker.

#include <memory>
#include <mutex>
#include <string>

#include "EventLogUnit.h"
#include "GUIDUnit.h"
#include "VX8StatusUnit.h"

namespace vx8 {
namespace platform {
class StatusMemory;
}

class TVX8StatusWriter {
 public:
  // CreateSharedMemory: creates (or reopens) the pairing's status memory and writes a cleared
  // status into it. Failures are logged as errors and leave the writer without memory: it
  // then publishes nothing.
  TVX8StatusWriter(const TGUID& aGUID, const std::string& aVCP, const TLogProcedure& aLogProcedure);
  // FreeSharedMemory: releases the memory without clearing it (readers keep the last status).
  ~TVX8StatusWriter();
  TVX8StatusWriter(const TVX8StatusWriter&) = delete;
  TVX8StatusWriter& operator=(const TVX8StatusWriter&) = delete;

  // Publishes aStatus unless a reader holds the lock right now (then this publication is
  // skipped; the next one will do). Never waits. The padding is not written.
  void UpdateStatus(const TVX8Status& aStatus);
  // Writes the cleared status, waiting for the lock as long as it takes.
  void ClearStatus();

  [[nodiscard]] bool HasMemory() const { return FMemory != nullptr; }

  // Removes the pairing's status memory for good (its pairing was deleted).
  static void RemoveSharedMemory(const TGUID& aGUID);

 private:
  std::mutex FMutex;  // the file lock does not exclude threads of this process
  std::unique_ptr<platform::StatusMemory> FMemory;
};

}  // namespace vx8
