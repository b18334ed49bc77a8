// The stand-in port tool as a program: what it prints, how it fails, and concurrent runs.

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "PairTableUnit.h"
#include "TestSupport.h"

namespace vx8 {
namespace {

// Each test's scratch root gives the tool a pair table of its own that starts empty.
std::filesystem::path Setupc() {
  return test::BinDir() / "COM0COM" / "setupc";
}

TEST(SetupcTool, PrintsThePairItMakesAndChanges) {
  test::TScratchRoot root;
  auto run = test::Run(Setupc(), {"--silent", "install", "PortName=COM5", "-"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "CNCA0 PortName=COM5\nCNCB0 PortName=-\n");

  // The pair name is accepted in lower case, and the tool prints the changed B side line back in
  // upper case.
  run = test::Run(Setupc(), {"--silent", "change", "cncb0", "HiddenMode=yes,ri=ropen"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "CNCB0 PortName=-,HiddenMode=yes,ri=ropen\n");

  run = test::Run(Setupc(), {"--silent", "change", "CNCA0", "PortName=COM6"});
  EXPECT_EQ(run.ExitCode, 0);
  // Without --silent, list prints the same line format.
  run = test::Run(Setupc(), {"list"});
  EXPECT_EQ(run.Output, "CNCA0 PortName=COM6\nCNCB0 PortName=-,HiddenMode=yes,ri=ropen\n");

  run = test::Run(Setupc(), {"--silent", "remove", "0"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Output.find("Disabled"), std::string::npos);
  // After the remove, the table is empty and list prints nothing.
  EXPECT_EQ(test::Run(Setupc(), {"list"}).Output, "");
}

TEST(SetupcTool, EveryFailureIsAnErrorLineAndChangesNothing) {
  test::TScratchRoot root;
  ASSERT_EQ(test::Run(Setupc(), {"install", "PortName=COM1", "-"}).ExitCode, 0);
  // Snapshot of the table, compared with the table after all the failing runs.
  const std::string before = test::Run(Setupc(), {"list"}).Output;

  // Seventeen argument lists, each of which must exit with 1 and print output beginning with
  // "ERROR".
  const std::vector<std::vector<std::string>> failures = {
      {},
      {"--bogus", "list"},
      {"frobnicate"},
      {"list", "extra"},
      {"install", "PortName=COM1", "-"},         // name taken
      {"install", "PortName=com1", "-"},         // taken, other case
      {"install", "PortName=../../etc/x", "-"},  // not a port name
      {"install", "PortName=COM 2", "-"},        // a blank inside one argument
      {"install", "PortName=CNCA7", "-"},        // reserved
      {"install", "PortName=COM2,PortName=COM3", "-"},
      {"install", "-", "PortName=COM3"},      // the hidden side has no name
      {"change", "CNCA9", "PlugInMode=yes"},  // no such pair
      {"change", "COM1", "PlugInMode=yes"},
      {"change", "CNCA0", "PlugInMode=a;b"},
      {"remove", "5"},
      {"remove", "-1"},
      {"remove", "99999999999"},
  };
  for (const auto& arguments : failures) {
    const auto run = test::Run(Setupc(), arguments);
    std::string words;
    for (const auto& word : arguments) {
      words += word + " ";
    }
    EXPECT_EQ(run.ExitCode, 1) << words;
    // rfind with position 0 checks that the output begins with "ERROR".
    EXPECT_EQ(run.Output.rfind("ERROR", 0), 0U) << words << ": " << run.Output;
  }
  EXPECT_EQ(test::Run(Setupc(), {"list"}).Output, before);
}

TEST(SetupcTool, BusyNamesMatchesAWildcardIgnoringCase) {
  test::TScratchRoot root;
  // PIPE and XCOM1 are installed so the wildcard has names that must not match.
  for (const char* name : {"COM3", "com12", "PIPE", "XCOM1"}) {
    ASSERT_EQ(test::Run(Setupc(), {"install", std::string("PortName=") + name, "-"}).ExitCode, 0);
  }
  // "com*" matches COM3 and com12 regardless of case but not XCOM1, so the match starts at the
  // first character; names print as stored, in install order.
  EXPECT_EQ(test::Run(Setupc(), {"--silent", "busynames", "com*"}).Output, "COM3\ncom12\n");
  // "?" stands for exactly one character, so COM3 matches and com12 does not.
  EXPECT_EQ(test::Run(Setupc(), {"busynames", "COM?"}).Output, "COM3\n");
  // "*.*" needs a dot, and none of the names has one.
  EXPECT_EQ(test::Run(Setupc(), {"busynames", "*.*"}).Output, "");
}

TEST(SetupcTool, ConcurrentInstallsGetDistinctPairs) {
  test::TScratchRoot root;
  constexpr int kRuns = 8;
  std::vector<std::unique_ptr<test::TChildProcess>> runs;
  for (int i = 0; i < kRuns; ++i) {
    // All eight installs are started before any is waited for, so they run at the same time.
    runs.push_back(std::make_unique<test::TChildProcess>(
        Setupc(),
        std::vector<std::string>{"--silent", "install", "PortName=P" + std::to_string(i), "-"}));
  }
  for (auto& run : runs) {
    EXPECT_EQ(run->Wait(), 0) << run->Output();
  }
  const auto pairs = ParsePairTable(test::Run(Setupc(), {"list"}).Output);
  ASSERT_EQ(pairs.size(), static_cast<std::size_t>(kRuns));
  std::set<std::string> names;
  for (int i = 0; i < kRuns; ++i) {
    // Indices 0 to 7 with no gap and no repeat, whichever run finished first.
    EXPECT_EQ(pairs[static_cast<std::size_t>(i)].Index, i);
    names.insert(PublicPortName(pairs[static_cast<std::size_t>(i)]));
  }
  // Eight distinct public names: no install overwrote another's pair.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kRuns));
}

}  // namespace
}  // namespace vx8
