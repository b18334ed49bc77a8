// vx8test_statusreader: reads a pairing's status from a separate process.
//
//   vx8test_statusreader GUID hammer SECONDS  reads as fast as it can; every record read must
//                                             be whole (all 84 config bytes equal, the flags
//                                             matching them); prints "reads N torn M"
//   vx8test_statusreader GUID hold            takes the read lock, prints "locked", sleeps

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "VX8ItemUnit.h"
#include "platform/StatusMemory.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    return 2;
  }
  const auto guid = vx8::TGUID::FromText(argv[1]);
  if (!guid) {
    return 2;
  }
  const std::string mode = argv[2];
  if (mode == "hold") {
    auto memory = vx8::platform::StatusMemory::OpenReader(guid->ToText());
    if (!memory || !memory->TryLock()) {
      std::cout << "no lock" << std::endl;
      return 1;
    }
    std::cout << "locked" << std::endl;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(60));
    }
  }
  if (mode != "hammer" || argc != 4) {
    return 2;
  }
  vx8::TVX8Item item(*guid, "COM1", vx8::TVX8Communication::Ethernet, "127.0.0.2",
                     vx8::TVX8Interface::RS232);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[3]));
  long reads = 0;
  long torn = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (!item.UpdateVX8Status()) {
      continue;
    }
    ++reads;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&item.PVX8Status().VX8Config);
    const std::uint8_t first = bytes[0];
    bool whole = item.PVX8Status().InfoConnected == (first & 1U);
    for (std::size_t i = 1; i < sizeof(vx8::TVX8Config); ++i) {
      whole = whole && bytes[i] == first;
    }
    if (!whole) {
      ++torn;
    }
  }
  std::cout << "reads " << reads << " torn " << torn << std::endl;
  return 0;
}
