// vx8test_usbclient: exchanges with a USB converter from a separate process, for the tests of
// the exchange lock between programs.
//
//   vx8test_usbclient TECHNUMBER ROUNDS   reads the information block and fetches RS-232 bytes
//                                         ROUNDS times; exit code 0 when every exchange
//                                         succeeded, 1 otherwise

#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "ExchangeUSBWindowsUnit.h"
#include "VX8ConfigUnit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vx8test_usbclient TECHNUMBER ROUNDS\n";
    return 2;
  }
  const std::string techNumber = argv[1];
  const int rounds = std::stoi(argv[2]);
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    std::array<std::uint8_t, vx8::VX8InfoBlockSize> block{};
    if (!vx8::USBReadData(techNumber, 'I', 0, block, vx8::VX8InfoBlockSize) ||
        std::string(block.begin(), block.begin() + 8) != techNumber) {
      ++failures;
    }
    std::vector<std::uint8_t> fetched;
    if (!vx8::USBCommand(techNumber, 0x83, fetched)) {
      ++failures;
    }
  }
  std::cout << "failures " << failures << std::endl;
  return failures == 0 ? 0 : 1;
}
