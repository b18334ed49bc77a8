// vx8ctl list [--json]: the pairings in the manager's order with their live status, as the
// manager's grid shows them, or as JSON for scripts.

#include <iostream>
#include <memory>
#include <string_view>

#include "Commands.h"
#include "DevicesStringGridUnit.h"
#include "PairingRequest.h"
#include "TextColumns.h"
#include "VX8ClassesUnit.h"
#include "platform/TextCodec.h"

namespace vx8::ctl {
namespace {

struct TListOptions {
  bool JSON = false;
};

// Only the green port image gives the first word; any other image index, unknown ones included,
// gives the second.
std::string_view PortText(int aImage) {
  return aImage == PortGreenImageIndex ? "есть" : "нет";
}

// Maps the ping or connection image of a grid row to a status word; any other index shows as "-".
std::string_view PingText(int aImage) {
  switch (aImage) {
    case GreenLightImageIndex:
      return "свободен";
    case YellowLightImageIndex:
      return "занят";
    case RedLightImageIndex:
      return "нет связи";
    case ConnectedImageIndex:
      return "подключён";
    case DisconnectedImageIndex:
      return "не подключён";
    default:
      return "-";
  }
}

// An empty list prints one line and no header row.
void PrintText(const TVX8Items& aItems) {
  if (aItems.empty()) {
    std::cout << "Список устройств пуст\n";
    return;
  }
  std::vector<std::vector<std::string>> rows;
  // The header is the two status columns, then the grid's own headers, then GUID; each row below
  // must keep that order.
  rows.push_back({"Порт", "Состояние"});
  for (const auto header : DevicesStringGridHeaders) {
    rows.front().emplace_back(header);
  }
  rows.front().emplace_back("GUID");
  for (const auto& item : aItems) {
    const auto row = DevicesStringGridRow(*item);
    // The image indexes become words, the grid's text fields pass through Printable, and the GUID
    // is always added last.
    rows.push_back({std::string(PortText(row.PortImage)), std::string(PingText(row.PingImage)),
                    Printable(row.VCP), Printable(row.TechNumber),
                    Printable(row.CommunicationTerminal), Printable(row.VX8Interface),
                    item->GUID().ToText()});
  }
  PrintColumns(std::cout, rows);
}

// Every field of the status record under its own name; boolean bytes as booleans.
nlohmann::ordered_json StatusJSON(const TVX8Status& aStatus) {
  const TVX8Config& c = aStatus.VX8Config;
  // Any non-zero byte counts as true.
  const auto flag = [](TBoolByte aValue) { return aValue != 0; };
  // The serial number is stored as CP1251 and converted to UTF-8 so that the JSON text stays
  // valid.
  return {
      {"FSerialNumber", platform::Cp1251ToUtf8(c.SerialNumber())},
      {"IP", c.IP},
      {"Mask", c.Mask},
      {"Gate", c.Gate},
      {"MAC", {c.MAC[0], c.MAC[1], c.MAC[2]}},
      {"DHCP", flag(c.DHCP)},
      {"Speed", c.Speed},
      {"HalfDuplex", flag(c.HalfDuplex)},
      {"RS232BufferSize", c.RS232BufferSize},
      {"RS232TxTimeout", c.RS232TxTimeout},
      {"RS232Delimeters", c.RS232Delimeters},
      {"RS232Speed", c.RS232Speed},
      {"RS232Parity", c.RS232Parity},
      {"RS232Stop", c.RS232Stop},
      {"RS232FlowControl", c.RS232FlowControl},
      {"RS232Delimiter1Use", flag(c.RS232Delimiter1Use)},
      {"RS232Delimiter1", c.RS232Delimiter1},
      {"RS232Delimiter2Use", flag(c.RS232Delimiter2Use)},
      {"RS232Delimiter2", c.RS232Delimiter2},
      {"RS485BufferSize", c.RS485BufferSize},
      {"RS485TxTimeout", c.RS485TxTimeout},
      {"RS485Delimeters", c.RS485Delimeters},
      {"RS485Speed", c.RS485Speed},
      {"RS485Parity", c.RS485Parity},
      {"RS485Stop", c.RS485Stop},
      {"RS485Delimiter1Use", flag(c.RS485Delimiter1Use)},
      {"RS485Delimiter1", c.RS485Delimiter1},
      {"RS485Delimiter2Use", flag(c.RS485Delimiter2Use)},
      {"RS485Delimiter2", c.RS485Delimiter2},
      {"RS232Count", c.RS232Count},
      {"RS485Count", c.RS485Count},
      {"CNCHandle", aStatus.CNCHandle},
      {"VCPHandle", aStatus.VCPHandle},
      {"InfoConnected", flag(aStatus.InfoConnected)},
      {"DataConnected", flag(aStatus.DataConnected)},
      {"VCPEditAllowed", flag(aStatus.VCPEditAllowed)},
      {"VX8ConfigAllowed", flag(aStatus.VX8ConfigAllowed)},
      {"VCPOpenedByUser", flag(aStatus.VCPOpenedByUser)},
  };
}

void PrintJSON(const TVX8Items& aItems) {
  // Each pairing becomes one object with its identity, link fields and full status, in the order
  // of the loaded items.
  auto list = nlohmann::ordered_json::array();
  for (const auto& item : aItems) {
    list.push_back({{"guid", item->GUID().ToText()},
                    {"vcp", item->VCP()},
                    {"vx8communicationtype", VX8CommunicationText(item->VX8CommunicationType())},
                    {"vx8communicationaddress", item->VX8CommunicationAddress()},
                    {"vx8interface", VX8InterfaceText(item->VX8Interface())},
                    {"status", StatusJSON(item->PVX8Status())}});
  }
  // A hand-edited entry may hold bytes that are not UTF-8: they show as U+FFFD.
  std::cout << list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

// Every item's status is refreshed before either form is printed, so both show the live state;
// load errors go up to Guarded.
int RunList(const TListOptions& aOptions) {
  const TVX8Items items = LoadItems();
  for (const auto& item : items) {
    item->UpdateVX8Status();
  }
  if (aOptions.JSON) {
    PrintJSON(items);
  } else {
    PrintText(items);
  }
  return ExitSuccess;
}

}  // namespace

void AddListCommand(CLI::App& aApp, int& aExitCode) {
  auto options = std::make_shared<TListOptions>();
  auto* command = aApp.add_subcommand(
      "list", "List the pairings with their live status, in the manager's order");
  // Without --json the flag stays false and the text table is printed.
  command->add_flag("--json", options->JSON, "Print the list as a JSON array");
  command->callback(
      [options, &aExitCode] { aExitCode = Guarded([&] { return RunList(*options); }); });
}

}  // namespace vx8::ctl
