/*
 * Request stores the report in the history and builds the answer through Handle outside the lock.
 * It then publishes the answer with a ready time after the configured delay and counts down the
 * vanish counter. Handle checks length and checksum, logs, and dispatches to AnswerCommand,
 * AnswerRead or AnswerWrite. These put the status at byte 1 and, on checksummed devices, a length
 * at byte 2 and the Seal checksum after the payload. Answer returns the stored report, or a busy
 * status before the ready time.
 */
#include "SimUSBDevice.h"

#include <algorithm>

#include "ByteOrder.h"
#include "ExchangeFrameUnit.h"
#include "ExchangeUSBWindowsUnit.h"

namespace vx8::sim {
namespace {

constexpr std::uint8_t kCommandOpenClose = 0x7A;
constexpr std::uint8_t kCommandSendRS232 = 0x03;
constexpr std::uint8_t kCommandSendRS485 = 0x04;
constexpr std::uint8_t kCommandFetchRS232 = 0x83;
constexpr std::uint8_t kCommandFetchRS485 = 0x84;

// These codes are commands; any other function is a memory access whose read flag decides between
// read and write.
bool IsCommand(std::uint8_t aFunction) {
  switch (aFunction) {
    case IdentificationFunction:
    case kCommandOpenClose:
    case kCommandSendRS232:
    case kCommandSendRS485:
    case kCommandFetchRS232:
    case kCommandFetchRS485:
      return true;
    default:
      return false;
  }
}

TVX8Interface InterfaceOf(std::uint8_t aCommand) {
  // Clearing the high bit maps both 0x03 and 0x83 to RS-232; every other code maps to RS-485.
  return (aCommand & 0x7FU) == kCommandSendRS232 ? TVX8Interface::RS232 : TVX8Interface::RS485;
}

}  // namespace

TSimUSBDevice::TSimUSBDevice(TConverterSettings aConverter, TUSBSettings aSettings,
                             TRequestLog& aLog)
    : FConverter(std::make_unique<TSimConverter>(std::move(aConverter))),
      FSettings(aSettings),
      FLog(aLog) {
  // Until the first request, a fetched answer reads as busy.
  FAnswer[1] = SimUSBStatusBusy;  // nothing has been asked yet
}

void TSimUSBDevice::Request(std::span<const std::uint8_t> aReport, std::uint64_t aConnection) {
  {
    std::lock_guard lock(FMutex);
    ++FRequests;
    // The owner changes as soon as a request arrives, before its answer exists.
    FAnswerOwner = aConnection;
    FReports.emplace_back(aReport.begin(), aReport.end());
    if (FReports.size() > ReportHistory) {
      FReports.pop_front();
    }
  }
  TReport answer{};
  // Handle runs without FMutex because AnswerCommand locks it for the channel flags, and the mutex
  // is not recursive.
  Handle(aReport, answer);
  {
    std::lock_guard lock(FMutex);
    FAnswer = answer;
    FReadyAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(FDelayMs.load());
  }
  unsigned left = FVanishAfter.load();
  // The loop decrements only a non-zero count, and left keeps the value from before the decrement.
  // With VanishAfter(2), the first request takes 2 to 1 and the second takes 1 to 0, which sets
  // FVanish.
  while (left > 0 && !FVanishAfter.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) {
    FVanish = true;
  }
}

std::vector<std::uint8_t> TSimUSBDevice::Answer(std::size_t aLength, std::uint64_t aConnection) {
  std::vector<std::uint8_t> report(aLength);
  std::lock_guard lock(FMutex);
  if (FAnswerOwner != 0 && FAnswerOwner != aConnection) {
    // Every fetch by a connection other than the last requester counts, repeated polls included.
    ++FInterleavings;
  }
  if (std::chrono::steady_clock::now() < FReadyAt) {
    // A busy answer carries only the status byte; a one-byte report stays all zero.
    if (report.size() > 1) {
      report[1] = SimUSBStatusBusy;
    }
    return report;
  }
  // Shorter reports are cut, and reports longer than the 256-byte answer are zero-padded.
  std::copy_n(FAnswer.begin(), std::min(aLength, FAnswer.size()), report.begin());
  return report;
}

// The data bytes an answer report holds besides aOverhead bytes of its own.
std::size_t TSimUSBDevice::AnswerRoom(std::size_t aOverhead) const {
  // The report length is clamped to the answer's 256 bytes; a 65-byte report with overhead 4
  // leaves 61 data bytes.
  const std::size_t length = std::min<std::size_t>(FSettings.ReportLength, TReport{}.size());
  return length - std::min(length, aOverhead);
}

std::vector<std::vector<std::uint8_t>> TSimUSBDevice::RequestReports() const {
  std::lock_guard lock(FMutex);
  return {FReports.begin(), FReports.end()};
}

bool TSimUSBDevice::TakeVanish() {
  return FVanish.exchange(false);
}

bool TSimUSBDevice::ChannelOpen(TVX8Interface aInterface) const {
  std::lock_guard lock(FMutex);
  return FChannelOpen[static_cast<std::size_t>(aInterface)];
}

std::size_t TSimUSBDevice::Interleavings() const {
  std::lock_guard lock(FMutex);
  return FInterleavings;
}

std::size_t TSimUSBDevice::Requests() const {
  std::lock_guard lock(FMutex);
  return FRequests;
}

void TSimUSBDevice::Handle(std::span<const std::uint8_t> aReport, TReport& aAnswer) {
  aAnswer.fill(0);
  // Bad-request is what remains when the report is too short or its checksum is wrong; such
  // requests are not logged.
  aAnswer[1] = SimUSBStatusBadRequest;
  if (aReport.size() < 8) {
    return;
  }
  // Layout: byte 0 is the report ID, bytes 1 to 4 the address in little-endian, 5 the function, 6
  // the length and 7 onward the data, followed by the checksum over bytes 1 to 6 plus the data.
  const std::uint32_t address = ReadLE32(aReport, 1);
  const std::uint8_t function = aReport[5];
  const std::uint8_t length = aReport[6];
  const bool command = IsCommand(function);
  // Commands are recognized first, so a command code is never taken as a read.
  const bool read = !command && (function & ReadFunctionFlag) != 0;
  // A read carries no data; its length names the bytes wanted, so its checksum sits at byte 7.
  const std::size_t dataLength = read ? 0 : length;
  if (8 + dataLength > aReport.size() ||
      USBChecksum(aReport.subspan(1, 6 + dataLength)) != aReport[7 + dataLength]) {
    return;
  }
  FLog.Add({"usb", FConverter->Settings().TechNumber, function, address, length});
  // The Refuse fault acts after logging, so refused requests still appear in the log.
  if (FFault == TUSBFault::Refuse) {
    aAnswer[1] = SimUSBStatusRefused;
    return;
  }
  const auto data = aReport.subspan(7, dataLength);
  if (command) {
    AnswerCommand(function, data, aAnswer);
  } else if (read) {
    AnswerRead(static_cast<std::uint8_t>(function & ~ReadFunctionFlag), address, length, aAnswer);
  } else {
    AnswerWrite(function, address, data, aAnswer);
  }
}

void TSimUSBDevice::AnswerRead(std::uint8_t aMode, std::uint32_t aAddress, std::uint8_t aLen,
                               TReport& aAnswer) {
  // The overhead is the report ID and status, plus a length and a checksum byte on checksummed
  // devices. Reads longer than the room are refused, and the old model's tech number place is
  // tried before the memory space.
  const std::size_t room = AnswerRoom(CheckSum() ? 4 : 2);
  std::vector<std::uint8_t> data(aLen);
  const bool done = aLen <= room && (ReadTechNumberPlace(aAddress, data) ||
                                     FConverter->ReadSpace(aMode, aAddress, data));
  aAnswer[1] = done ? 0 : SimUSBStatusRefused;
  if (!CheckSum()) {
    if (done) {
      std::copy(data.begin(), data.end(), aAnswer.begin() + 2);
    }
    return;
  }
  // A refused read is still sealed, with payload length 0.
  const std::size_t payload = done ? data.size() : 0;
  aAnswer[2] = static_cast<std::uint8_t>(payload);
  std::copy_n(data.begin(), payload, aAnswer.begin() + 3);
  Seal(aAnswer, payload);
}

void TSimUSBDevice::AnswerWrite(std::uint8_t aMode, std::uint32_t aAddress,
                                std::span<const std::uint8_t> aData, TReport& aAnswer) {
  aAnswer[1] = FConverter->WriteSpace(aMode, aAddress, aData) ? 0 : SimUSBStatusRefused;
  if (CheckSum()) {
    Seal(aAnswer, 0);
  }
}

void TSimUSBDevice::AnswerCommand(std::uint8_t aCommand, std::span<const std::uint8_t> aData,
                                  TReport& aAnswer) {
  // Command answers always carry the length byte at 2, so the overhead is 3 without a checksum and
  // 4 with one.
  const std::size_t room = AnswerRoom(CheckSum() ? 4 : 3);
  std::uint8_t status = 0;
  std::vector<std::uint8_t> payload;
  switch (aCommand) {
    case IdentificationFunction:
      if (FSettings.OldModel) {
        status = USBCommandDoneStatus;  // old models know no identification text
      } else {
        payload = FConverter->IdentificationPayload();
      }
      break;
    case kCommandOpenClose:
      // One byte per channel in TVX8Interface order: 0 leaves it as is, 1 opens it and 2 closes
      // it. For example, {1, 0} opens RS-232 only.
      if (aData.size() != 2 || aData[0] > 2 || aData[1] > 2) {
        status = SimUSBStatusRefused;
        break;
      }
      for (std::size_t i = 0; i < 2; ++i) {
        // Locked per flag because Handle runs without FMutex.
        std::lock_guard lock(FMutex);
        if (aData[i] != 0) {
          FChannelOpen[i] = aData[i] == 1;
        }
      }
      break;
    case kCommandSendRS232:
    case kCommandSendRS485:
      if (aData.size() > SimUSBMaxSend) {
        status = SimUSBStatusRefused;
        break;
      }
      FConverter->Serial(InterfaceOf(aCommand)).Send(aData);
      break;
    case kCommandFetchRS232:
    case kCommandFetchRS485:
      // At most the answer's room or 128 bytes are taken; the rest stays queued for later fetches.
      payload = FConverter->Serial(InterfaceOf(aCommand)).Take(std::min(room, SimUSBMaxSend));
      break;
    default:
      status = SimUSBStatusRefused;
      break;
  }
  // StatusFE only replaces a success; refusals keep their status.
  if (status == 0 && FFault == TUSBFault::StatusFE) {
    status = USBCommandDoneStatus;
  }
  // An identification text longer than the room is cut.
  payload.resize(std::min(payload.size(), room));
  aAnswer[1] = status;
  aAnswer[2] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), aAnswer.begin() + 3);
  // LongPayload returns before sealing, so no checksum is written.
  if (FFault == TUSBFault::LongPayload) {
    aAnswer[2] = 0xFF;
    return;
  }
  if (CheckSum()) {
    Seal(aAnswer, payload.size());
  }
}

// An old model keeps its tech number at the fixed address of its product ID.
bool TSimUSBDevice::ReadTechNumberPlace(std::uint32_t aAddress,
                                        std::span<std::uint8_t> aData) const {
  const auto place = USBTechNumberPlace(ProductID());
  // Only an old model with a non-zero fixed place answers, and only when the whole range lies
  // inside the place. The address is compared first, so the subtraction cannot wrap.
  if (!FSettings.OldModel || !place || place->Address == 0 || aAddress < place->Address ||
      aAddress - place->Address + aData.size() > place->Bytes) {
    return false;  // address 0 is the information block, which starts with the tech number
  }
  const std::string& number = FConverter->Settings().TechNumber;
  const bool utf16 = place->Form == TUSBTechNumberForm::UTF16 ||
                     (place->Form == TUSBTechNumberForm::Either && FSettings.TechNumberUTF16);
  std::array<std::uint8_t, 16> image{};
  // The first eight characters of the tech number take one byte each, or every second byte with
  // zero high bytes in UTF-16.
  for (std::size_t i = 0; i < number.size() && i < 8; ++i) {
    image[utf16 ? 2 * i : i] = static_cast<std::uint8_t>(number[i]);
  }
  std::copy_n(image.begin() + (aAddress - place->Address), aData.size(), aData.begin());
  return true;
}

// Puts the checksum over bytes 1 to 2 + payload after the payload (a wrong one when asked to).
void TSimUSBDevice::Seal(TReport& aAnswer, std::size_t aPayload) const {
  // The checksum covers status, length and payload and lands right after the payload. BadChecksum
  // adds 1, wrapping 0xFF to 0.
  std::uint8_t checksum = USBChecksum(std::span(aAnswer).subspan(1, 2 + aPayload));
  if (FFault == TUSBFault::BadChecksum) {
    checksum = static_cast<std::uint8_t>(checksum + 1);
  }
  aAnswer[3 + aPayload] = checksum;
}

}  // namespace vx8::sim
