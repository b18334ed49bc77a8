// USB answer reports of any content judged as the answer to a read, a write and a command, on
// devices with and without checksum. Byte 0 chooses the read length's form (bit 0: counted
// down from the largest size, to probe the length arithmetic), byte 1 is the read length, the
// rest is the report, copied into a buffer of exactly its size.
//
// What must hold: data taken from an accepted answer lie inside the report and where the
// layout puts them; an accepted answer's status is a done status and its checksum verifies
// when the device's class has one; such an answer with its checksum byte changed is no longer
// accepted, nor with a status that is not done; a refused answer gives no data.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include "ExchangeFrameUnit.h"
#include "ExchangeUSBWindowsUnit.h"
#include "USBResponseUnit.h"

namespace {

using vx8::TUSBAnswer;
using vx8::TUSBVerdict;
using TReport = std::span<const std::uint8_t>;

void Require(bool aCondition) {
  if (!aCondition) {
    std::abort();
  }
}

// The data lie in the report, from byte aFirst, aLength bytes long; a refused answer has none.
void RequireData(const TUSBAnswer& aAnswer, TReport aReport, std::size_t aFirst,
                 std::size_t aLength) {
  if (aAnswer.Verdict != TUSBVerdict::Done) {
    Require(aAnswer.Data.empty());
    return;
  }
  Require(aAnswer.Data.size() == aLength);
  Require(aFirst <= aReport.size() && aLength <= aReport.size() - aFirst);
  if (aLength > 0) {
    Require(aAnswer.Data.data() == aReport.data() + aFirst);
  }
}

// The same report with byte aAt set to aValue, in a buffer of its own exact size.
std::vector<std::uint8_t> Changed(TReport aReport, std::size_t aAt, std::uint8_t aValue) {
  std::vector<std::uint8_t> copy(aReport.begin(), aReport.end());
  copy.at(aAt) = aValue;
  return copy;
}

void Read(TReport aReport, bool aCheckSum, std::size_t aLen) {
  const TUSBAnswer answer = vx8::USBReadAnswer(aReport, aCheckSum, aLen);
  RequireData(answer, aReport, aCheckSum ? 3 : 2, aLen);
  if (answer.Verdict != TUSBVerdict::Done) {
    // A device without checksum has its answer accepted whenever it fits and says done.
    Require(aCheckSum || aLen > aReport.size() || aReport.size() - aLen < 2 || aReport[1] != 0);
    return;
  }
  Require(aReport[1] == 0);
  Require(vx8::USBReadAnswer(Changed(aReport, 1, 1), aCheckSum, aLen).Verdict ==
          TUSBVerdict::Pending);
  if (aCheckSum) {
    const std::size_t at = 3 + aLen;
    Require(vx8::USBChecksum(aReport.subspan(2, aLen + 1)) == aReport[at]);
    const auto other = static_cast<std::uint8_t>(aReport[at] + 1);
    Require(vx8::USBReadAnswer(Changed(aReport, at, other), true, aLen).Verdict ==
            TUSBVerdict::Broken);
  }
}

void Write(TReport aReport, bool aCheckSum) {
  const TUSBAnswer answer = vx8::USBWriteAnswer(aReport, aCheckSum);
  RequireData(answer, aReport, 0, 0);
  if (answer.Verdict != TUSBVerdict::Done) {
    return;
  }
  Require(aReport[1] == 0);
  if (aCheckSum) {
    Require(vx8::USBChecksum(aReport.subspan(1, 2)) == aReport[3]);
    const auto other = static_cast<std::uint8_t>(aReport[3] + 1);
    Require(vx8::USBWriteAnswer(Changed(aReport, 3, other), true).Verdict == TUSBVerdict::Broken);
  }
}

void Command(TReport aReport) {
  const TUSBAnswer answer = vx8::USBCommandAnswer(aReport);
  if (aReport.size() < 3) {
    Require(answer.Verdict == TUSBVerdict::Broken);
    return;
  }
  RequireData(answer, aReport, 3, aReport[2]);
  const bool done = aReport[1] == 0 || aReport[1] == vx8::USBCommandDoneStatus;
  const bool fits = 3U + aReport[2] <= aReport.size();
  Require((answer.Verdict == TUSBVerdict::Done) == (done && fits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < 2) {
    return 0;
  }
  const bool fromTop = (aData[0] & 1U) != 0;
  const std::size_t len = fromTop ? std::numeric_limits<std::size_t>::max() - aData[1] : aData[1];
  const std::vector<std::uint8_t> report(aData + 2, aData + aSize);
  for (const bool checkSum : {false, true}) {
    Read(report, checkSum, len);
    Write(report, checkSum);
  }
  Command(report);
  return 0;
}
