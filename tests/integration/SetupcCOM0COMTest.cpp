// The pair operations and the tool runner: against the stand-in tool itself, and against a
// fake tool that plays back a given output, so every reading of the output is pinned down.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "COM0COMUnit.h"
#include "TestSupport.h"

namespace vx8 {
namespace {

using namespace std::chrono_literals;

// The stand-in tool from the build, its pair table in a scratch root.
class COM0COMTool : public testing::Test {
 protected:
  // Points the COM0COM functions at the built tool's folder; TearDown clears the global so later
  // tests do not inherit it.
  void SetUp() override { COM0COMPath = (test::BinDir() / "COM0COM").string(); }
  void TearDown() override { COM0COMPath.clear(); }

  // Its scratch root gives each test an empty pair table.
  test::TScratchRoot FRoot;
};

// The fake tool as "setupc" in a folder of its own.
class COM0COMFakeTool : public testing::Test {
 protected:
  // The fake tool, linked as "setupc", prints the contents of the file "output" and appends one
  // line per run to the file "runs", both in FDir.
  void SetUp() override {
    FDir = FRoot.Path() / "COM0COM";
    std::filesystem::create_directories(FDir);
    std::filesystem::create_symlink(test::TestBinDir() / "vx8test_faketool", FDir / "setupc");
    COM0COMPath = FDir.string();
  }
  void TearDown() override {
    COM0COMPath.clear();
    // Both globals are reset so a log hook or the 2 s limit set in one test does not carry into
    // the next.
    COM0COMLogProcedure = nullptr;
    COM0COMTimeLimit = 30000ms;
  }

  void Reply(const std::string& aOutput) const {
    // Binary mode keeps "\r\n" and "\r" exactly as given.
    std::ofstream(FDir / "output", std::ios::binary) << aOutput;
  }
  // One line per run: the pid and the arguments.
  [[nodiscard]] std::vector<std::string> Runs() const {
    std::vector<std::string> runs;
    std::ifstream file(FDir / "runs");
    for (std::string line; std::getline(file, line);) {
      // Drops the pid: "1234 --silent list" becomes "--silent list".
      runs.push_back(line.substr(line.find(' ') + 1));
    }
    return runs;
  }

  test::TScratchRoot FRoot;
  std::filesystem::path FDir;
};

TEST_F(COM0COMFakeTool, RefusedNamesNeverStartTheTool) {
  Reply("CNCA4 PortName=COM1\nCNCB4 PortName=-\n");
  // The list covers empty, blank, command separator, relative path, trailing newline, trailing
  // dash, non-ASCII bytes, a slash, a lone dash and an over-long name.
  const char* refused[] = {"",
                           "COM 1",
                           "COM1;reboot",
                           "../etc",
                           "COM1\n",
                           "COM1-",
                           "COM1 -",
                           "COM\xD0\x81",
                           "a/b",
                           "-",
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"};  // 33 characters
  for (const char* name : refused) {
    EXPECT_EQ(COM0COMInstall(name), -1) << name;
    EXPECT_EQ(COM0COMFindIndex(name), -1) << name;
  }
  // None of the 22 refused calls started the tool.
  EXPECT_TRUE(Runs().empty());

  // The same operations with names that pass: one run each, the name as one argument.
  EXPECT_EQ(COM0COMInstall("COM1"), 4);
  EXPECT_EQ(COM0COMFindIndex("COM1"), 4);
  // "PortName=COM1" and "-" reach the tool as separate arguments.
  EXPECT_EQ(Runs(),
            (std::vector<std::string>{"--silent install PortName=COM1 -", "--silent list"}));
}

TEST_F(COM0COMFakeTool, FindIndexMatchesWholeNamesIgnoringCase) {
  struct TCase {
    const char* Why;
    const char* Output;
    const char* Name;
    int Expected;
  };
  // Each case gives the tool output, the name searched for and the index expected, with its reason
  // as the failure message.
  const TCase cases[] = {
      {"COM1 is not the start of COM10", "CNCA0 PortName=COM10,EmuBR=yes\n", "COM1", -1},
      {"the whole name after a longer one",
       "CNCA0 PortName=COM10\nCNCB0 PortName=-\nCNCA3 PortName=COM1,PlugInMode=yes\n", "COM1", 3},
      {"letter case ignored", "cnca2 portname=com1\r\n", "COM1", 2},
      {"name at the very end", "CNCA5 PortName=COM1", "COM1", 5},
      {"the first match counts", "CNCA6 PortName=COM1\nCNCA7 PortName=COM1\n", "COM1", 6},
      {"hidden side lines do not count", "CNCB1 PortName=COM1\n", "COM1", -1},
      {"an index beyond an integer", "CNCA99999999999 PortName=COM1\n", "COM1", -1},
      {"output that matches nothing", "no pairs here\n", "COM1", -1},
  };
  for (const auto& c : cases) {
    // Each Reply overwrites the previous output.
    Reply(c.Output);
    EXPECT_EQ(COM0COMFindIndex(c.Name), c.Expected) << c.Why;
  }
}

TEST_F(COM0COMFakeTool, ReadsEachOperationsOutput) {
  // CNCA3 and CNCA30 share a prefix, so the lookup for index 3 must not take the CNCA30 line, and
  // index 30 must not take the CNCA3 line.
  Reply("CNCA3 PortName=com7,PlugInMode=yes\nCNCA30 PortName=COM8\n");
  EXPECT_EQ(COM0COMGetPortName(3), "com7");  // as the tool writes it
  EXPECT_EQ(COM0COMGetPortName(30), "COM8");
  // No CNCA0 line, so the name is empty.
  EXPECT_EQ(COM0COMGetPortName(0), "");

  // Leading blanks before the pair lines are accepted.
  Reply("       CNCA2 PortName=COM5\n       CNCB2 PortName=-\n");
  EXPECT_EQ(COM0COMInstall("COM5"), 2);
  // An error line fails the install even though a pair line follows.
  Reply("ERROR: no driver\nCNCB2 PortName=-\n");
  EXPECT_EQ(COM0COMInstall("COM5"), -1);
  // Output without any pair line gives -1.
  Reply("installed\n");
  EXPECT_EQ(COM0COMInstall("COM5"), -1);

  Reply("Disabled CNCA1\nRemoved\n");
  // Of these four outputs, only this one, with both "Disabled" and "Removed" and no error, counts
  // as a removal.
  EXPECT_TRUE(COM0COMRemove(1));
  Reply("Removed\n");
  EXPECT_FALSE(COM0COMRemove(1));
  Reply("ERROR: busy\nDisabled CNCA1\n");
  EXPECT_FALSE(COM0COMRemove(1));
  Reply("disabled\n");  // the words are searched with their exact letter case
  EXPECT_FALSE(COM0COMRemove(1));

  // "\r\n", a lone "\r" and "\n" each end a name.
  Reply("COM1\r\nCOM2\rCOM3\nCOM4\r\n");
  EXPECT_EQ(COM0COMBusyNames(), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4"}));
}

TEST_F(COM0COMFakeTool, ConfigureStopsAtTheFirstError) {
  Reply("ERROR: no such pair\n");
  EXPECT_FALSE(COM0COMConfigure(5));
  // After the failed first change, the second change never ran.
  EXPECT_EQ(Runs(), (std::vector<std::string>{"--silent change CNCA5 PlugInMode=yes"}));

  Reply("CNCA5 PortName=COM1,PlugInMode=yes\n");
  EXPECT_TRUE(COM0COMConfigure(5));
  // On success, the hidden side's change is the last run.
  EXPECT_EQ(Runs().back(), "--silent change CNCB5 HiddenMode=yes,ri=ropen");
}

TEST_F(COM0COMFakeTool, CollectsOutputLargerThanAPipeHolds) {
  std::string big;
  // Lines are added until the text reaches 200 KiB, more than a default Linux pipe buffer of 64
  // KiB.
  for (int i = 0; big.size() < 200 * 1024; ++i) {
    big += "CNCA" + std::to_string(i) + " PortName=COM" + std::to_string(i) + "\n";
  }
  Reply(big);
  std::string output;
  ASSERT_TRUE(ExecuteSetupc("list", output));
  EXPECT_EQ(output.size(), big.size());
  EXPECT_EQ(output, big);
}

TEST_F(COM0COMFakeTool, KillsAToolThatNeverEnds) {
  // The file "hang" makes the fake tool never end.
  std::ofstream(FDir / "hang") << "";
  COM0COMTimeLimit = 2s;  // room for a slow start (sanitizer builds on a busy machine)
  // "stale" shows that a failed run clears the output.
  std::string output = "stale";
  EXPECT_FALSE(ExecuteSetupc("list", output));
  EXPECT_EQ(output, "");
  EXPECT_EQ(COM0COMInstall("COM1"), -1);
  EXPECT_EQ(COM0COMGetPortName(0), "");

  // Every hung tool has been killed and reaped.
  std::ifstream runs(FDir / "runs");
  int count = 0;
  // Reads the pid at the start of each line and skips the rest; kill with signal 0 failing with
  // ESRCH means no process, not even an unreaped zombie, is left.
  for (pid_t pid = 0; runs >> pid; runs.ignore(1000, '\n')) {
    ++count;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
  // Three runs: ExecuteSetupc, the install and the port-name lookup.
  EXPECT_EQ(count, 3);
}

TEST_F(COM0COMFakeTool, MissingToolFailsEveryOperation) {
  COM0COMPath = (FRoot.Path() / "nothing here").string();
  std::string output;
  EXPECT_FALSE(ExecuteSetupc("list", output));
  EXPECT_EQ(COM0COMInstall("COM1"), -1);
  EXPECT_FALSE(COM0COMConfigure(0));
  EXPECT_EQ(COM0COMGetPortName(0), "");
  EXPECT_EQ(COM0COMFindIndex("COM1"), -1);
  EXPECT_FALSE(COM0COMRemove(0));
  EXPECT_TRUE(COM0COMBusyNames().empty());

  COM0COMPath.clear();
  // With an empty path, the tool is the bare name "setupc", and running it still fails here.
  EXPECT_EQ(SetupcPath(), "setupc");
  EXPECT_FALSE(ExecuteSetupc("list", output));
}

TEST_F(COM0COMFakeTool, LogsEveryRunAsInformation) {
  std::vector<std::pair<std::string, std::uint32_t>> log;
  COM0COMLogProcedure = [&log](const std::string& aMessage, std::uint32_t aType) {
    log.emplace_back(aMessage, aType);
  };
  Reply("CNCA0 PortName=COM1\n");
  EXPECT_EQ(COM0COMGetPortName(0), "COM1");
  ASSERT_EQ(log.size(), 1U);
  // The logged text is the command line, then "\r\n---\r\n", then the tool's output unchanged.
  EXPECT_EQ(log[0].first, FDir.string() + "/setupc --silent list\r\n---\r\nCNCA0 PortName=COM1\n");
  // 4 is the type value that the test name calls information.
  EXPECT_EQ(log[0].second, 4U);
}

TEST_F(COM0COMTool, PairsAreFoundByWholeNameAndRemoved) {
  EXPECT_EQ(COM0COMFindIndex("COM10"), -1);  // no table yet
  // Indices are handed out from 0: COM10 gets 0 and COM1 gets 1.
  ASSERT_EQ(COM0COMInstall("COM10"), 0);
  ASSERT_TRUE(COM0COMConfigure(0));
  ASSERT_EQ(COM0COMInstall("COM1"), 1);
  // "com1" is refused because COM1 already exists, whatever the letter case.
  EXPECT_EQ(COM0COMInstall("com1"), -1);  // the name is taken, whatever its case
  EXPECT_EQ(COM0COMFindIndex("COM1"), 1);
  EXPECT_EQ(COM0COMFindIndex("com10"), 0);
  EXPECT_EQ(COM0COMGetPortName(0), "COM10");
  // Names come back in pair order, as they were installed.
  EXPECT_EQ(COM0COMBusyNames(), (std::vector<std::string>{"COM10", "COM1"}));

  std::string list;
  ASSERT_TRUE(ExecuteSetupc("list", list));
  // Configure put PlugInMode on the public side and HiddenMode with ri=ropen on the hidden side.
  EXPECT_NE(list.find("CNCA0 PortName=COM10,PlugInMode=yes\n"), std::string::npos) << list;
  EXPECT_NE(list.find("CNCB0 PortName=-,HiddenMode=yes,ri=ropen\n"), std::string::npos) << list;

  EXPECT_TRUE(COM0COMRemove(0));
  EXPECT_FALSE(COM0COMRemove(0));
  EXPECT_EQ(COM0COMGetPortName(0), "");
  EXPECT_EQ(COM0COMFindIndex("COM10"), -1);
  // Index 0 was freed by the remove, so the next install takes it again.
  EXPECT_EQ(COM0COMInstall("COM2"), 0);  // the lowest free index again
}

TEST_F(COM0COMTool, RebootInAnyOutputSetsTheFlagForGood) {
  EXPECT_FALSE(COM0COMRebootRequired);
  ::setenv("VX8_SETUPC_REBOOT", "1", 1);
  std::string output;
  ASSERT_TRUE(ExecuteSetupc("list", output));
  ::unsetenv("VX8_SETUPC_REBOOT");
  EXPECT_NE(output.find("Reboot"), std::string::npos);
  EXPECT_TRUE(COM0COMRebootRequired);

  // A later run without "Reboot" in its output leaves the flag set; nothing shown here clears it.
  ASSERT_TRUE(ExecuteSetupc("list", output));
  EXPECT_EQ(output.find("Reboot"), std::string::npos);
  EXPECT_TRUE(COM0COMRebootRequired);
}

}  // namespace
}  // namespace vx8
