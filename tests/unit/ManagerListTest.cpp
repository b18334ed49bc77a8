// The manager's list of pairings: its order, its loading from the pairing list, the grid's
// row texts and the checks of a new or changed pairing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "DevicesStringGridUnit.h"
#include "PairingListUnit.h"
#include "Paths.h"
#include "TestSupport.h"
#include "VX8ItemListUnit.h"
#include "VX8SettingsRulesUnit.h"

namespace vx8 {
namespace {

// Reduces any comparator result to -1, 0 or 1, because CompareVCP only promises a sign, not a
// magnitude.
int Sign(int aValue) {
  return (aValue > 0) - (aValue < 0);
}

TEST(ManagerList, PortNamesAreOrderedByTheirTrailingNumber) {
  struct TCase {
    const char* Left;
    const char* Right;
    int Order;
    const char* Why;
  };
  const TCase cases[] = {
      {"COM2", "COM10", -1, "numbers, not texts, are compared"},
      {"CNCA3", "COM3", 0, "equal numbers are equal whatever precedes them"},
      {"COM007", "COM7", 0, "leading zeros do not count"},
      {"PIPE", "COM1", -1, "names without a number come first"},
      {"COM1", "PIPE", 1, "names without a number come first, either side"},
      {"ABC", "PIPE", -1, "names without a number compare as texts"},
      {"abc", "ABC", 1, "ordinal, case-sensitive comparison"},
      {"A1B", "A1", -1, "only digits at the very end count"},
      {"COM99999999999", "COM1", -1, "a number beyond 32 bits counts as 0"},
      {"COM2147483647", "COM1", 1, "the largest 32-bit number is still a number"},
  };
  // Each pair is checked in the given direction only; the PIPE/COM1 cases cover both directions
  // explicitly.
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareVCP(c.Left, c.Right)), c.Order)
        << c.Left << " vs " << c.Right << ": " << c.Why;
  }
}

TEST(ManagerList, LoadSortsTheEntriesAndSkipsMalformedOnes) {
  // root keeps the pairing files in a private place for this test's lifetime, so the first load
  // sees no folder at all.
  test::TScratchRoot root;
  TVX8Items items;
  // Loading when there are no entries must report nothing; any message fails the test.
  LoadVX8Items(items, [](const std::string& aMessage) { ADD_FAILURE() << aMessage; });
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(std::filesystem::exists(paths::PairingsDir()));  // only looked, created nothing

  // Four valid Ethernet entries, two of them with names that end in no number.
  for (const char* vcp : {"COM10", "COM2", "PIPE", "ABC"}) {
    WritePairing(TGUID::NewGUID(), {vcp, "Ethernet", "192.168.0.10", "RS-485"});
  }
  const auto usb = TGUID::NewGUID();
  // Only this USB entry is well formed. The next one has the type in lower case and the one after
  // has "RS232" without a hyphen, so both are reported and skipped.
  WritePairing(usb, {"COM3", "USB", "12345678", "RS-232"});
  WritePairing(TGUID::NewGUID(), {"COM4", "usb", "12345678", "RS-232"});
  WritePairing(TGUID::NewGUID(), {"COM5", "USB", "12345678", "RS232"});
  // Well-formed values under a file name that is not a GUID are also rejected.
  std::ofstream(paths::PairingsDir() / "not-a-guid.conf")
      << "VCP=COM6\nVX8CommunicationType=USB\nVX8CommunicationAddress=12345678\n"
         "VX8Interface=RS-232\n";

  std::vector<std::string> errors;
  // An item already in the list survives the load. COM4, COM5 and COM6 are missing from the
  // expected order because their entries are rejected.
  items.push_back(std::make_unique<TVX8Item>(TGUID::NewGUID(), "COM1", TVX8Communication::USB,
                                             "00000001", TVX8Interface::RS232));
  LoadVX8Items(items, [&errors](const std::string& aMessage) { errors.push_back(aMessage); });
  std::vector<std::string> order;
  for (const auto& item : items) {
    order.push_back(item->VCP());
  }
  // Appended to what the list held, then the whole list sorted.
  EXPECT_EQ(order, (std::vector<std::string>{"ABC", "PIPE", "COM1", "COM2", "COM3", "COM10"}));
  std::sort(errors.begin(), errors.end());  // reported in the entries' (random) name order
  EXPECT_EQ(errors, (std::vector<std::string>{"'not-a-guid' is not a valid GUID value",
                                              "Неизвестный интерфейс: RS232",
                                              "Неизвестный тип подключения: usb"}));
  // The lookup returns the stored item itself, with every field parsed from its texts.
  const TVX8Item* item = FindVX8ItemByGUID(items, usb);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->VCP(), "COM3");
  EXPECT_EQ(item->VX8CommunicationType(), TVX8Communication::USB);
  EXPECT_EQ(item->VX8CommunicationAddress(), "12345678");
  EXPECT_EQ(item->VX8Interface(), TVX8Interface::RS232);
  ClearVX8Items(items);
  EXPECT_TRUE(items.empty());
}

// The ping light is chosen in this order: no port handle means no light; no info contact means
// red; an open virtual port means connected or disconnected depending on the data channel;
// otherwise the count of the item's own interface is used (0 is green, other values yellow, top
// bit set red).
TEST(ManagerList, GridRowsShowTheStatusAsTheGridDoes) {
  const TVX8Item rs485(TGUID::NewGUID(), "COM5", TVX8Communication::Ethernet, "192.168.0.10",
                       TVX8Interface::RS485);
  const TVX8Item rs232(TGUID::NewGUID(), "COM6", TVX8Communication::USB, "12345678",
                       TVX8Interface::RS232);
  // online is the base state: a port handle, info contact and known settings. Each case below
  // changes only what it names.
  TVX8Status online = ClearedVX8Status();
  online.CNCHandle = 3;
  online.InfoConnected = 1;
  // The eight bytes fill the field exactly and have no terminator; the row still reads exactly
  // eight bytes.
  std::memcpy(online.VX8Config.FSerialNumber, "87654321", 8);
  online.VX8Config.RS485Speed = 115200;
  // A parity of 1 shows as "E" and an RS-232 flow control of 1 as "RTS/CTS"; fields left cleared
  // show as "N" and no flow control.
  online.VX8Config.RS485Parity = 1;
  online.VX8Config.RS232Speed = 9600;
  online.VX8Config.RS232FlowControl = 1;

  struct TCase {
    const char* Why;
    const TVX8Item& Item;
    TVX8Status Status;
    int Ping;
    int Port;
  };
  // Copies online and applies one change, so each case differs from the working state in a single
  // field.
  auto with = [&online](auto aChange) {
    TVX8Status status = online;
    aChange(status);
    return status;
  };
  const TCase cases[] = {
      {"no port: no light at all", rs485, ClearedVX8Status(), NoImageIndex, PortRedImageIndex},
      {"no port, even with info contact", rs485,
       with([](TVX8Status& s) { s.CNCHandle = VX8InvalidHandle; }), NoImageIndex,
       PortRedImageIndex},
      {"port, no info contact", rs485, with([](TVX8Status& s) { s.InfoConnected = 0; }),
       RedLightImageIndex, PortGreenImageIndex},
      {"interface free", rs485, online, GreenLightImageIndex, PortGreenImageIndex},
      {"interface busy", rs485, with([](TVX8Status& s) { s.VX8Config.RS485Count = 2; }),
       YellowLightImageIndex, PortGreenImageIndex},
      {"count with its top bit set", rs485,
       with([](TVX8Status& s) { s.VX8Config.RS485Count = 0x80000000U; }), RedLightImageIndex,
       PortGreenImageIndex},
      {"the item's own interface counts", rs232,
       with([](TVX8Status& s) { s.VX8Config.RS485Count = 5; }), GreenLightImageIndex,
       PortGreenImageIndex},
      {"open in a program, data channel up", rs485, with([](TVX8Status& s) {
         s.VCPOpenedByUser = 1;
         s.DataConnected = 1;
         s.VX8Config.RS485Count = 1;
       }),
       ConnectedImageIndex, PortGreenImageIndex},
      {"open in a program, no data channel", rs485, with([](TVX8Status& s) {
         s.VCPOpenedByUser = 1;
         s.InfoConnected = 0;
       }),
       DisconnectedImageIndex, PortGreenImageIndex},
  };
  for (const auto& c : cases) {
    const auto row = DevicesStringGridRow(c.Item, c.Status);
    EXPECT_EQ(row.PingImage, c.Ping) << c.Why;
    EXPECT_EQ(row.PortImage, c.Port) << c.Why;
  }

  auto row = DevicesStringGridRow(rs485, online);
  EXPECT_EQ(row.VCP, "COM5");
  EXPECT_EQ(row.TechNumber, "87654321");
  EXPECT_EQ(row.CommunicationTerminal, "[Ethernet] 192.168.0.10");
  EXPECT_EQ(row.VX8Interface, "RS-485 (115200, E, 1)");
  row = DevicesStringGridRow(rs232, online);
  EXPECT_EQ(row.CommunicationTerminal, "[USB] 12345678");
  EXPECT_EQ(row.VX8Interface, "RS-232 (9600, N, 1, RTS/CTS)");
  // Without info contact neither the tech number nor the settings are known.
  row = DevicesStringGridRow(rs485, with([](TVX8Status& s) { s.InfoConnected = 0; }));
  EXPECT_EQ(row.TechNumber, "");
  EXPECT_EQ(row.VX8Interface, "RS-485");
  // A tech number is the converter's own bytes, in its code page.
  row = DevicesStringGridRow(rs485, with([](TVX8Status& s) {
                               std::memcpy(s.VX8Config.FSerialNumber, "\xC0\xC1\0\0\0\0\0\0", 8);
                             }));
  // Each of the first two bytes becomes a two-byte UTF-8 letter and the six NULs stay, giving 4 +
  // 6 = 10 bytes.
  EXPECT_EQ(row.TechNumber, std::string("АБ\0\0\0\0\0\0", 10));
}

TEST(ManagerList, NewPairingRules) {
  // The lowest free COMn is chosen: COM1 and COM2 are taken, so the gap COM3 is used, not COM5.
  EXPECT_EQ(DefaultVCPName({"COM1", "COM2", "COM4"}), "COM3");
  EXPECT_EQ(DefaultVCPName({}), "COM1");
  EXPECT_EQ(DefaultVCPName({"com1"}), "COM1");  // names compare exactly
  // Only one occurrence of the excluded name is removed, and the order is kept, so a second COM5
  // stays busy.
  EXPECT_EQ(BusyVCPNamesExcept({"COM5", "COM6", "COM5"}, "COM5"),
            (std::vector<std::string>{"COM6", "COM5"}));
  EXPECT_TRUE(IsVCPNameFree("", {"COM1"}));
  EXPECT_FALSE(IsVCPNameFree("COM1", {"COM1"}));
  // Validity counts characters, not bytes: eight Cyrillic letters take sixteen UTF-8 bytes and
  // still pass.
  for (const std::string text : {"12345678", "abcdefgh", "АБВГДЕЖЗ"}) {
    EXPECT_TRUE(IsTechNumberValid(text)) << text;
  }
  for (const std::string text : {"1234567", "123456789", ""}) {
    EXPECT_FALSE(IsTechNumberValid(text)) << text;
  }

  TVX8Items items;
  items.push_back(std::make_unique<TVX8Item>(TGUID::NewGUID(), "COM1", TVX8Communication::Ethernet,
                                             "host.a", TVX8Interface::RS485));
  items.push_back(std::make_unique<TVX8Item>(TGUID::NewGUID(), "COM2", TVX8Communication::USB,
                                             "12345678", TVX8Interface::RS232));
  using enum TVX8Communication;
  try {
    // A duplicate means the same type, the same address compared case-sensitively, and the same
    // interface.
    CheckVX8ItemDuplicate(items, Ethernet, "host.a", TVX8Interface::RS485);
    ADD_FAILURE() << "a duplicate passed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), DuplicateVX8ItemMessage);
  }
  EXPECT_NO_THROW(CheckVX8ItemDuplicate(items, Ethernet, "host.a", TVX8Interface::RS232));
  EXPECT_NO_THROW(CheckVX8ItemDuplicate(items, Ethernet, "HOST.A", TVX8Interface::RS485));
  EXPECT_NO_THROW(CheckVX8ItemDuplicate(items, Ethernet, "12345678", TVX8Interface::RS232));
  // The item passed last is left out of the comparison, so an item can be saved unchanged, yet it
  // still collides with the others, as the next call shows.
  EXPECT_NO_THROW(
      CheckVX8ItemDuplicate(items, Ethernet, "host.a", TVX8Interface::RS485, items[0].get()));
  EXPECT_THROW(CheckVX8ItemDuplicate(items, USB, "12345678", TVX8Interface::RS232, items[0].get()),
               std::runtime_error);
}

}  // namespace
}  // namespace vx8
