#pragma once
// Every place the programs share, defined once. With VX8_ROOT set, all of them live under
// that folder (tests and the demo run the whole system in a private root).

#include <filesystem>
#include <optional>
#include <string>

namespace vx8::paths {

std::filesystem::path Root();            // "/" or $VX8_ROOT
std::filesystem::path PairingsDir();     // /etc/vx8/pairings
std::filesystem::path PairTableDir();    // /var/lib/vx8 (the port tool's pair table)
std::filesystem::path PortDir();         // /dev/vx8 (published ports)
std::filesystem::path PipeDir();         // /run/vx8/pipe (named-pipe mode sockets)
std::filesystem::path LockDir();         // /run/lock/vx8 (exchange locks)
std::filesystem::path RunDir();          // /run/vx8 (pidfile supervisor)
std::filesystem::path SystemdUnitDir();  // /etc/systemd/system

// $VX8_HID_SIM: the simulated HID bus socket; empty: real hidraw devices.
std::optional<std::filesystem::path> HidSimSocket();
// $VX8_EVENT_LOG: a file that receives one line per event; empty: none.
std::optional<std::filesystem::path> EventLogFile();

// The folder of the running executable, and the port tool's folder beside it.
std::filesystem::path ExecutableDir();
std::filesystem::path COM0COMDir();

}  // namespace vx8::paths
