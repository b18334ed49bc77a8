// vx8test_fakesystemd: the service manager's side of the system bus, for the systemd backend's
// tests. Owns org.freedesktop.systemd1 on the bus named by DBUS_SYSTEM_BUS_ADDRESS and knows
// one unit, vx8.service: not found until EnableUnitFiles, then inactive; StartUnit makes it
// active (main pid 4242), StopUnit inactive, DisableUnitFiles not found again.
//
// Prints "ready" once it owns its name, then one line per action call: the method and its
// arguments ("StartUnit vx8.service replace", "EnableUnitFiles vx8.service 0 0", "Reload").

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// The object path LoadUnit hands out for vx8.service; Property answers from the unit's state only
// for this path.
constexpr const char* UnitPath = "/org/freedesktop/systemd1/unit/vx8_2eservice";

// The one unit's state: EnableUnitFiles sets Loaded, DisableUnitFiles clears both flags, StartUnit
// and StopUnit set Active; a unit reads active only when it is also loaded.
struct TUnit {
  bool Loaded = false;
  bool Active = false;
};

// Reads the next string argument, so calls must follow the method's argument order; a null result
// gives an empty text.
std::string Read(sd_bus_message* aMessage) {
  const char* text = nullptr;
  sd_bus_message_read(aMessage, "s", &text);
  return text != nullptr ? text : "";
}

// The files of EnableUnitFiles and DisableUnitFiles, as one text.
std::string ReadFiles(sd_bus_message* aMessage) {
  // Joins the string list with commas, e.g. two files "a" and "b" give "a,b"; an empty or null
  // list gives an empty text.
  char** files = nullptr;
  sd_bus_message_read_strv(aMessage, &files);
  std::string text;
  for (char** file = files; file != nullptr && *file != nullptr; ++file) {
    text += (text.empty() ? "" : ",") + std::string(*file);
    std::free(*file);  // the library allocated them
  }
  std::free(files);
  return text;
}

// A D-Bus boolean is read into an int and printed as "1" or "0".
std::string ReadFlag(sd_bus_message* aMessage) {
  int flag = 0;
  sd_bus_message_read(aMessage, "b", &flag);
  return flag != 0 ? "1" : "0";
}

// Answers the manager methods by member name; any other member gets no reply and 0 is returned.
int Manager(sd_bus_message* aMessage, TUnit& aUnit, const std::string& aMember) {
  if (aMember == "LoadUnit") {
    const auto name = Read(aMessage);
    // Any other name gets a different path, whose properties then read not-found and inactive;
    // LoadUnit neither prints nor changes state.
    const std::string path = name == "vx8.service" ? UnitPath : "/org/freedesktop/systemd1/unit/x";
    return sd_bus_reply_method_return(aMessage, "o", path.c_str());
  }
  if (aMember == "StartUnit" || aMember == "StopUnit") {
    const auto name = Read(aMessage);
    const auto mode = Read(aMessage);
    // Printed before the check, so refused calls still show in the output.
    std::cout << aMember << " " << name << " " << mode << std::endl;
    // Starting or stopping before EnableUnitFiles, or any unit other than vx8.service, fails with
    // NoSuchUnit.
    if (name != "vx8.service" || !aUnit.Loaded) {
      return sd_bus_reply_method_errorf(aMessage, "org.freedesktop.systemd1.NoSuchUnit",
                                        "Unit %s not found.", name.c_str());
    }
    aUnit.Active = aMember == "StartUnit";
    // The job path in the reply is always the same.
    return sd_bus_reply_method_return(aMessage, "o", "/org/freedesktop/systemd1/job/1");
  }
  if (aMember == "Reload") {
    std::cout << "Reload" << std::endl;
    return sd_bus_reply_method_return(aMessage, "");
  }
  if (aMember == "EnableUnitFiles") {
    const auto files = ReadFiles(aMessage);
    const auto runtime = ReadFlag(aMessage);
    const auto force = ReadFlag(aMessage);
    std::cout << aMember << " " << files << " " << runtime << " " << force << std::endl;
    aUnit.Loaded = true;
    // The reply carries a false flag and an empty list of changes.
    return sd_bus_reply_method_return(aMessage, "ba(sss)", 0, 0);
  }
  if (aMember == "DisableUnitFiles") {
    const auto files = ReadFiles(aMessage);
    const auto runtime = ReadFlag(aMessage);
    std::cout << aMember << " " << files << " " << runtime << std::endl;
    // Resets the unit to not found, whatever its active state.
    aUnit = {};
    return sd_bus_reply_method_return(aMessage, "a(sss)", 0);
  }
  return 0;
}

int Property(sd_bus_message* aMessage, const TUnit& aUnit) {
  const bool ours = std::string(sd_bus_message_get_path(aMessage)) == UnitPath;
  // Properties.Get sends the interface before the property name; the interface is skipped, so
  // every interface gets the same answers.
  Read(aMessage);  // the interface
  const auto name = Read(aMessage);
  const bool loaded = ours && aUnit.Loaded;
  if (name == "LoadState") {
    return sd_bus_reply_method_return(aMessage, "v", "s", loaded ? "loaded" : "not-found");
  }
  if (name == "ActiveState") {
    return sd_bus_reply_method_return(aMessage, "v", "s",
                                      loaded && aUnit.Active ? "active" : "inactive");
  }
  if (name == "MainPID") {
    // The main pid is 4242 only while the unit is loaded and active, otherwise 0.
    return sd_bus_reply_method_return(aMessage, "v", "u",
                                      std::uint32_t{loaded && aUnit.Active ? 4242U : 0U});
  }
  return sd_bus_reply_method_errorf(aMessage, "org.freedesktop.DBus.Error.UnknownProperty", "%s",
                                    name.c_str());
}

// Installed as a filter, so it sees every incoming message; aUnit is the TUnit that main passes
// in.
int Handle(sd_bus_message* aMessage, void* aUnit, sd_bus_error* /*aError*/) {
  auto& unit = *static_cast<TUnit*>(aUnit);
  // A null member matches every method of the manager interface, so Manager does the dispatching.
  if (sd_bus_message_is_method_call(aMessage, "org.freedesktop.systemd1.Manager", nullptr) > 0) {
    return Manager(aMessage, unit, sd_bus_message_get_member(aMessage));
  }
  if (sd_bus_message_is_method_call(aMessage, "org.freedesktop.DBus.Properties", "Get") > 0) {
    return Property(aMessage, unit);
  }
  return 0;
}

}  // namespace

int main() {
  sd_bus* bus = nullptr;
  // Either failure prints "no bus" and exits with 1, before "ready" is ever printed.
  if (sd_bus_open_system(&bus) < 0 || sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) < 0) {
    std::cerr << "no bus" << std::endl;
    return 1;
  }
  TUnit unit;
  sd_bus_add_filter(bus, nullptr, Handle, &unit);
  // Printed only once the name is owned, so a test that waits for this line can call the fake
  // right away.
  std::cout << "ready" << std::endl;
  for (;;) {
    // A positive result means a message was handled and the loop processes again; zero means
    // nothing is pending, so it waits without limit; a negative one ends the program with 1.
    const int rc = sd_bus_process(bus, nullptr);
    if (rc < 0) {
      return 1;
    }
    if (rc == 0) {
      sd_bus_wait(bus, UINT64_MAX);
    }
  }
}
