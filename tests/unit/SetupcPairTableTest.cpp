// The pair table's text: the parameters a side takes and the lines the port tool reads back.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "PairTableUnit.h"
#include "TestSupport.h"

namespace vx8 {
namespace {

// One row of the parameter table: Why names the row in failure messages, Text goes to
// ParsePairParameters, Valid says whether a value must come back, and Expected is compared only
// for valid rows.
struct TParametersCase {
  const char* Why;
  const char* Text;
  bool Valid;
  TPairParameters Expected;
};

TEST(SetupcPairTable, ParametersTakeOnlyPlainKeysAndValues) {
  // Accepted rows show that a key spelt "portname" comes back as "PortName" and that keys keep
  // their written order; refused rows cover empty pieces, blanks, slashes, a duplicate key
  // differing only in case and a 33-character port name, one past the limit of 32.
  const TParametersCase cases[] = {
      {"a dash is no parameters", "-", true, {}},
      {"the install form", "PortName=COM5", true, {{"PortName", "COM5"}}},
      {"PortName is spelt one way whatever the case",
       "portname=COM5",
       true,
       {{"PortName", "COM5"}}},
      {"several in order",
       "HiddenMode=yes,ri=ropen",
       true,
       {{"HiddenMode", "yes"}, {"ri", "ropen"}}},
      {"a dash as a port name", "PortName=-", true, {{"PortName", "-"}}},
      {"empty text", "", false, {}},
      {"no value", "PortName", false, {}},
      {"no key", "=x", false, {}},
      {"empty value", "ri=", false, {}},
      {"trailing comma", "a=b,", false, {}},
      {"empty piece", "a=b,,c=d", false, {}},
      {"blank in a value", "a=b c", false, {}},
      {"key twice, other case", "ri=a,RI=b", false, {}},
      {"key starting with a digit", "1a=b", false, {}},
      {"path in a port name", "PortName=../x", false, {}},
      {"dash inside a port name", "PortName=COM-5", false, {}},
      {"port name longer than 32", "PortName=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", false, {}},
      {"slash in a value", "ri=a/b", false, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = ParsePairParameters(c.Text);
    EXPECT_EQ(parsed.has_value(), c.Valid) << c.Why;
    // Contents are compared only when a value was both expected and returned, so a row whose
    // has_value already failed never dereferences an empty optional.
    if (parsed && c.Valid) {
      EXPECT_EQ(*parsed, c.Expected) << c.Why;
    }
  }
}

TEST(SetupcPairTable, TableTextRoundTripsAndSkipsWhatDoesNotParse) {
  const std::string text =
      "CNCB3 PortName=-,HiddenMode=yes,ri=ropen\n"
      "garbage line\n"
      "CNCA3 PlugInMode=yes,PortName=COM10\n"  // PortName comes first once read
      "CNCA1 PortName=COM1\n"                  // no CNCB line: a plain hidden side
      "CNCB7 PortName=-\n"                     // no CNCA line: no pair
      "CNCA2 PortName=bad/name\n"              // refused parameters: no pair
      "  CNCA0 PortName=COM2  \r\n";
  // Of the seven lines only CNCA0, CNCA1 and CNCA3 make pairs: the garbage line, the lone CNCB7
  // and the refused CNCA2 are dropped, while the leading blanks, trailing blanks and CR around
  // CNCA0 are tolerated.
  const auto pairs = ParsePairTable(text);
  ASSERT_EQ(pairs.size(), 3U);
  // Pairs come back sorted by index (0, 1, 3) although the text gave pair 3 first.
  EXPECT_EQ(pairs[0].Index, 0);
  EXPECT_EQ(pairs[1].Index, 1);
  EXPECT_EQ(pairs[2].Index, 3);
  // PortName is moved to the front of side A while PlugInMode keeps its place after it.
  EXPECT_EQ(PairSideText(pairs[2], 'A'), "CNCA3 PortName=COM10,PlugInMode=yes");
  EXPECT_EQ(PairSideText(pairs[2], 'B'), "CNCB3 PortName=-,HiddenMode=yes,ri=ropen");
  // CNCA1 had no CNCB line, so its side B is filled in as PortName=-.
  EXPECT_EQ(PairSideText(pairs[1], 'B'), "CNCB1 PortName=-");
  // Each pair is written as its A line and then its B line, each ending in a bare "\n" with no CR.
  EXPECT_EQ(FormatPairTable(pairs),
            "CNCA0 PortName=COM2\nCNCB0 PortName=-\n"
            "CNCA1 PortName=COM1\nCNCB1 PortName=-\n"
            "CNCA3 PortName=COM10,PlugInMode=yes\nCNCB3 PortName=-,HiddenMode=yes,ri=ropen\n");
  // Reading the formatted text again yields the same three pairs, so formatting and parsing
  // round-trip.
  EXPECT_EQ(ParsePairTable(FormatPairTable(pairs)).size(), 3U);
}

TEST(SetupcPairTable, PublicNameDefaultsToTheSideName) {
  TPortPair pair;
  pair.Index = 4;
  pair.A = {{"PortName", "-"}};
  // A PortName of "-" makes the public name the side's own name, here CNCA4 for index 4.
  EXPECT_EQ(PublicPortName(pair), "CNCA4");
  // The key is given in lower case, yet it replaces the existing PortName instead of adding a
  // second one, as the size check below shows.
  SetPairParameter(pair.A, "portname", "COM9");
  EXPECT_EQ(PublicPortName(pair), "COM9");
  EXPECT_EQ(pair.A.size(), 1U);
}

// Readers whose turns overlap keep the shared lock taken all the time; a change must still get
// its turn (hundreds of workers reading the table at start-up once kept every change out).
TEST(SetupcPairTable, AChangeGetsItsTurnAmongReadersThatNeverPause) {
  test::TScratchRoot root;
  TPairTable::Change().Save();  // the table and its locks exist
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    // The Read result lives to the end of each loop turn, across the 5 ms sleep, so with four
    // readers in staggered turns some reader almost always holds the table.
    readers.emplace_back([&] {
      while (!stop) {
        const auto table = TPairTable::Read();
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // Waiting for 20 reads makes sure every reader is running and their turns overlap before the
  // change is tried.
  while (reads < 20) {
    std::this_thread::yield();
  }
  bool changed = false;
  // An exception from Change or Save becomes a test failure here rather than leaving the block
  // with the reader threads still unjoined.
  try {
    auto table = TPairTable::Change();
    table.Pairs().push_back({.Index = 7, .A = {{"PortName", "COM7"}}, .B = {{"PortName", "-"}}});
    table.Save();
    changed = true;
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  stop = true;
  for (auto& reader : readers) {
    reader.join();
  }
  ASSERT_TRUE(changed);
  // The table was saved empty before the readers started, so exactly one pair, pair 7, must be
  // there.
  ASSERT_EQ(TPairTable::Read().Pairs().size(), 1U);
}

}  // namespace
}  // namespace vx8
