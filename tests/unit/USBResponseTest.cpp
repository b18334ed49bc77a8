// The verdicts on USB answer reports: status, checksum by the device's class, the data's place
// and reports that cannot hold what they name.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ExchangeFrameUnit.h"
#include "USBResponseUnit.h"

namespace vx8 {
namespace {

using TBytes = std::vector<std::uint8_t>;
using enum TUSBVerdict;

constexpr std::size_t kReport = 65;  // a common feature report length

// A checksummed answer as a converter builds it: status, payload length, payload, checksum
// over bytes 1 to 2 + N, zeros up to aLength.
TBytes Sealed(std::uint8_t aStatus, const TBytes& aPayload, std::size_t aLength = kReport) {
  TBytes report(aLength);
  report[1] = aStatus;
  report[2] = static_cast<std::uint8_t>(aPayload.size());
  std::copy(aPayload.begin(), aPayload.end(), report.begin() + 3);
  // With the four-byte kFour payload this sums bytes 1 to 6 and places the checksum at byte 7.
  report[3 + aPayload.size()] = USBChecksum(std::span(report).subspan(1, 2 + aPayload.size()));
  return report;
}

// An answer of a device without checksum: status, then the data at once.
TBytes Plain(std::uint8_t aStatus, const TBytes& aData, std::size_t aLength = kReport) {
  TBytes report(aLength);
  report[1] = aStatus;
  std::copy(aData.begin(), aData.end(), report.begin() + 2);
  return report;
}

// A copy of the report with one byte replaced; at() throws if aAt lies past the end.
TBytes With(TBytes aReport, std::size_t aAt, std::uint8_t aValue) {
  aReport.at(aAt) = aValue;
  return aReport;
}

// A copy shortened to aLength bytes, or padded with zeros if aLength is longer.
TBytes Cut(TBytes aReport, std::size_t aLength) {
  aReport.resize(aLength);
  return aReport;
}

// One expected outcome: the verdict and the exact data bytes the answer must hand back.
struct TCase {
  std::string Name;
  TBytes Report;
  TUSBVerdict Verdict;
  TBytes Data;
};

// The pointer checks only work when the answer was computed from the very report held in aCase,
// since the data must lie inside that buffer.
void Expect(const TCase& aCase, const TUSBAnswer& aAnswer) {
  EXPECT_EQ(aAnswer.Verdict, aCase.Verdict) << aCase.Name;
  EXPECT_EQ(TBytes(aAnswer.Data.begin(), aAnswer.Data.end()), aCase.Data) << aCase.Name;
  if (!aAnswer.Data.empty()) {  // a view into the report, not a copy
    EXPECT_GE(aAnswer.Data.data(), aCase.Report.data()) << aCase.Name;
    EXPECT_LE(aAnswer.Data.data() + aAnswer.Data.size(), aCase.Report.data() + aCase.Report.size())
        << aCase.Name;
  }
}

const TBytes kFour{0x11, 0x22, 0x33, 0x44};
// 65 bytes: status 0 at byte 1, length 4 at byte 2, payload at bytes 3 to 6, checksum at byte 7.
const TBytes kGood = Sealed(0, kFour);  // checksum at byte 7
const TBytes kBadSum = With(kGood, 7, static_cast<std::uint8_t>(kGood[7] + 1));

TEST(USBResponse, ReadAnswers) {
  // Read cases add whether the device's class uses a checksum and how many data bytes are asked
  // for.
  struct TRead {
    TCase Case;
    bool CheckSum;
    std::size_t Len;
  };
  // The length byte and the checksum are both raised by 2; the row expects Done, so the checksum
  // must still match.
  const TBytes lengthSix = With(With(kGood, 2, 6), 7, static_cast<std::uint8_t>(kGood[7] + 2));
  // Without a checksum class the data starts at byte 2, so kBadSum yields its length byte 4 first;
  // Cut(kGood, 8) keeps exactly bytes 0 to 7, and a 5-byte plain report cannot hold 4 bytes
  // starting at byte 2.
  const std::vector<TRead> cases{
      {{"checksummed: data from byte 3", kGood, Done, kFour}, true, 4},
      {{"checksum off by one", kBadSum, Broken, {}}, true, 4},
      {{"no checksum class: data from byte 2", kBadSum, Done, {4, 0x11, 0x22, 0x33}}, false, 4},
      {{"device without checksum", Plain(0, {7, 8, 9}), Done, {7, 8, 9}}, false, 3},
      // The length byte is covered by the checksum but not compared with the length asked.
      {{"length byte differs from the length asked", lengthSix, Done, kFour}, true, 4},
      {{"busy", Sealed(0xFF, kFour), Pending, {}}, true, 4},
      {{"0xFE is done for commands only", Plain(0xFE, {1, 2, 3}), Pending, {}}, false, 3},
      {{"refused with a bad checksum: still pending", With(kBadSum, 1, 1), Pending, {}}, true, 4},
      {{"report just long enough", Cut(kGood, 8), Done, kFour}, true, 4},
      {{"report without its checksum byte", Cut(kGood, 7), Broken, {}}, true, 4},
      {{"data past a plain report", Plain(0, {1, 2, 3}, 5), Broken, {}}, false, 4},
      {{"more asked than any report holds", kGood, Broken, {}}, true, SIZE_MAX},
  };
  for (const auto& c : cases) {
    Expect(c.Case, USBReadAnswer(c.Case.Report, c.CheckSum, c.Len));
  }
}

TEST(USBResponse, WriteAnswers) {
  // An empty payload puts the checksum at byte 3, which badSum sets to zero.
  const TBytes good = Sealed(0, {});
  const TBytes badSum = With(good, 3, 0);
  // Only the bad checksum and the missing checksum byte depend on the class; a report without a
  // status byte is broken either way.
  for (const bool checkSum : {true, false}) {
    const std::vector<TCase> cases{
        {"good", good, Done, {}},
        {"bad checksum", badSum, checkSum ? Broken : Done, {}},
        {"refused", Sealed(1, {}), Pending, {}},
        {"report without its checksum byte", Cut(good, 3), checkSum ? Broken : Done, {}},
        {"report without a status byte", Cut(good, 1), Broken, {}},
    };
    for (const auto& c : cases) {
      Expect({c.Name + (checkSum ? ", checksummed" : ", plain"), c.Report, c.Verdict, c.Data},
             USBWriteAnswer(c.Report, checkSum));
    }
  }
}

TEST(USBResponse, CommandAnswers) {
  // Command answers take their payload length from byte 2: in a 10-byte report, 3 + 7 ends exactly
  // at the end, 3 + 8 runs one byte past it, and 255 runs past any 65-byte report.
  const std::vector<TCase> cases{
      {"done with payload", kGood, Done, kFour},
      {"0xFE counts as done", Sealed(0xFE, {0x41}), Done, {0x41}},
      {"no checksum is checked", kBadSum, Done, kFour},
      {"refused", Sealed(2, kFour), Pending, {}},
      {"payload fills the report to its end", With(Plain(0, {}, 10), 2, 7), Done, TBytes(7, 0)},
      {"length byte one past the report", With(Plain(0, {}, 10), 2, 8), Broken, {}},
      {"length byte 255", With(kGood, 2, 0xFF), Broken, {}},
      {"report without a length byte", Cut(kGood, 2), Broken, {}},
  };
  for (const auto& c : cases) {
    Expect(c, USBCommandAnswer(c.Report));
  }
}

TEST(USBResponse, AnEmptyReportIsBrokenForEveryFrame) {
  for (const bool checkSum : {false, true}) {
    // Even a read asking for 0 bytes is broken when there is no status byte.
    EXPECT_EQ(USBReadAnswer({}, checkSum, 0).Verdict, Broken) << checkSum;
    EXPECT_EQ(USBWriteAnswer({}, checkSum).Verdict, Broken) << checkSum;
  }
  EXPECT_EQ(USBCommandAnswer({}).Verdict, Broken);
}

}  // namespace
}  // namespace vx8
