/*
 * Writes a pairing's status into shared memory named by its GUID text, guarded both by an
 * in-process mutex and by the memory's own lock. The constructor writes a cleared status.
 * UpdateStatus publishes only when both locks are free at that moment, while ClearStatus waits for
 * them.
 */
#include "VX8StatusWriterUnit.h"

#include <cstddef>
#include <cstring>

#include "MessageFormatUnit.h"
#include "platform/StatusMemory.h"

namespace vx8 {
namespace {

// Everything but the padding at the end.
constexpr std::size_t kPublishedBytes = offsetof(TVX8Status, Padding);

}  // namespace

TVX8StatusWriter::TVX8StatusWriter(const TGUID& aGUID, const std::string& aVCP,
                                   const TLogProcedure& aLogProcedure) {
  using TStage = platform::StatusMemoryError::TStage;
  try {
    FMemory = platform::StatusMemory::CreateWriter(aGUID.ToText());
  } catch (const platform::StatusMemoryError& error) {
    // The log text depends on the stage that failed and includes the error code; FMemory stays
    // null, so later calls do nothing.
    const char* format =
        error.Stage() == TStage::Create
            ? "Не удалось инициализировать разделяюмую память для виртуального com-порта %s "
              "(ошибка %d)!"
            : "Не удалось выделить разделяюмую память для виртуального com-порта %s (ошибка %d)!";
    if (aLogProcedure) {
      aLogProcedure(FormatMessage(format, {aVCP, std::to_string(error.code().value())}),
                    EventTypeError);
    }
    return;
  }
  const TVX8Status cleared = ClearedVX8Status();
  FMemory->Lock();
  std::memcpy(FMemory->Writable().data(), &cleared, sizeof cleared);
  FMemory->Unlock();
}

TVX8StatusWriter::~TVX8StatusWriter() = default;

void TVX8StatusWriter::UpdateStatus(const TVX8Status& aStatus) {
  std::unique_lock lock(FMutex, std::try_to_lock);
  if (!lock || !FMemory || !FMemory->TryLock()) {
    return;
  }
  // Only the bytes up to Padding are copied, so the padding keeps whatever the cleared status
  // wrote there.
  std::memcpy(FMemory->Writable().data(), &aStatus, kPublishedBytes);
  FMemory->Unlock();
}

void TVX8StatusWriter::ClearStatus() {
  std::lock_guard lock(FMutex);
  if (!FMemory) {
    return;
  }
  const TVX8Status cleared = ClearedVX8Status();
  FMemory->Lock();
  std::memcpy(FMemory->Writable().data(), &cleared, sizeof cleared);
  FMemory->Unlock();
}

void TVX8StatusWriter::RemoveSharedMemory(const TGUID& aGUID) {
  platform::StatusMemory::Remove(aGUID.ToText());
}

}  // namespace vx8
