// The pairing list files in a private root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "PairingListUnit.h"
#include "Paths.h"
#include "TestSupport.h"

namespace vx8 {
namespace {

// Fields in order: VCP, connection type, connection address, interface.
const TPairingValues kValues{"COM5", "Ethernet", "192.168.0.20", "RS-485"};

TEST(PairingList, WrittenEntriesReadBackInNameOrder) {
  test::TScratchRoot root;
  // Listing creates the empty folder instead of failing on its absence.
  EXPECT_TRUE(PairingNames().empty());  // the folder is created, empty
  const auto b = *TGUID::FromText("{BBBBBBBB-0000-0000-0000-000000000000}");
  const auto a = *TGUID::FromText("{AAAAAAAA-0000-0000-0000-000000000000}");
  // b is written before a, yet the names come back sorted by text, so the order does not depend on
  // writing order.
  WritePairing(b, {"COM6", "USB", "12345678", "RS-232"});
  WritePairing(a, kValues);
  const auto names = PairingNames();
  ASSERT_EQ(names.size(), 2U);
  EXPECT_EQ(names[0], a.ToText());
  EXPECT_EQ(names[1], b.ToText());
  const auto read = ReadPairing(names[0]);
  EXPECT_EQ(read.VCP, "COM5");
  EXPECT_EQ(read.VX8CommunicationType, "Ethernet");
  EXPECT_EQ(read.VX8CommunicationAddress, "192.168.0.20");
  EXPECT_EQ(read.VX8Interface, "RS-485");
  // A written entry is readable by everyone and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(paths::PairingsDir() / (a.ToText() + ".conf")).permissions(),
            std::filesystem::perms(0644));
}

TEST(PairingList, AnEntryInOtherLetterCaseIsReplacedAndDeleted) {
  test::TScratchRoot root;
  const auto guid = TGUID::NewGUID();
  std::string lower = guid.ToText();
  for (auto& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::filesystem::create_directories(paths::PairingsDir());
  // The same GUID in lower case names another file; writing replaces it, so only the upper-case
  // name remains.
  std::ofstream(paths::PairingsDir() / (lower + ".conf")) << "VCP=OLD\n";
  WritePairing(guid, kValues);
  ASSERT_EQ(PairingNames(), std::vector<std::string>{guid.ToText()});
  DeletePairing(guid);
  EXPECT_TRUE(PairingNames().empty());
  // Deleting an entry that is already gone must not throw.
  DeletePairing(guid);  // a missing entry is no error
}

TEST(PairingList, ValuesWithControlCharactersAreRefusedAndNothingIsWritten) {
  test::TScratchRoot root;
  // A line break would inject another key=value line; CR, NUL and DEL are refused as well, before
  // any file appears.
  for (const std::string& bad : {std::string("COM5\nVX8Interface=RS-232"), std::string("A\rB"),
                                 std::string("A\0B", 3), std::string("\x7F")}) {
    auto values = kValues;
    values.VX8CommunicationAddress = bad;
    EXPECT_THROW(WritePairing(TGUID::NewGUID(), values), std::invalid_argument);
  }
  EXPECT_TRUE(PairingNames().empty());
}

TEST(PairingList, HandWrittenFilesReadWithMissingValuesEmpty) {
  test::TScratchRoot root;
  std::filesystem::create_directories(paths::PairingsDir());
  // A trailing CR is stripped, a line without '=' is skipped, and only the first '=' splits the
  // key from the value.
  std::ofstream(paths::PairingsDir() / "not-a-guid.conf")
      << "VCP=COM9\r\nJunk\nVX8Interface=RS-232=x\n";
  std::ofstream(paths::PairingsDir() / ".{AAAAAAAA-0000-0000-0000-000000000000}.conf.1.tmp") << "x";
  std::ofstream(paths::PairingsDir() / "README") << "x";
  // Dot-prefixed temporary files and names without the .conf ending are not listed.
  ASSERT_EQ(PairingNames(), std::vector<std::string>{"not-a-guid"});
  const auto values = ReadPairing("not-a-guid");
  EXPECT_EQ(values.VCP, "COM9");
  EXPECT_EQ(values.VX8CommunicationType, "");
  EXPECT_EQ(values.VX8Interface, "RS-232=x");
}

TEST(PairingList, UntrustedEntriesAreNotRead) {
  test::TScratchRoot root;
  std::filesystem::create_directories(paths::PairingsDir());
  const auto dir = paths::PairingsDir();
  std::ofstream(root.Path() / "elsewhere") << "VCP=EVIL\n";
  std::filesystem::create_symlink(root.Path() / "elsewhere", dir / "link.conf");
  std::ofstream(dir / "open.conf") << "VCP=COM1\n";
  std::filesystem::permissions(dir / "open.conf", std::filesystem::perms(0666));
  std::ofstream(dir / "huge.conf") << std::string(100000, 'x');
  // Refused: a symbolic link, a file anyone may write, an oversized file, a missing name and a
  // name that leaves the folder.
  for (const char* name : {"link", "open", "huge", "missing", "../elsewhere"}) {
    EXPECT_THROW(ReadPairing(name), std::runtime_error) << name;
  }
  // Handing a file to another owner needs root, so this check runs only with an effective user id
  // of 0.
  if (::geteuid() == 0) {
    std::ofstream(dir / "foreign.conf") << "VCP=COM1\n";
    ASSERT_EQ(::chown((dir / "foreign.conf").c_str(), 65534, 65534), 0);
    EXPECT_THROW(ReadPairing("foreign"), std::runtime_error);
  }
}

}  // namespace
}  // namespace vx8
