// vx8test_lockholder: takes exchange locks from a separate process, for the lock tests.
//
//   vx8test_lockholder KEY FILE ROUNDS   takes the lock ROUNDS times; inside each round
//                                        appends "B <pid>" and "E <pid>" lines to FILE with
//                                        a pause between them
//   vx8test_lockholder KEY hold          takes the lock, prints "locked", sleeps forever

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "ExchangeUtilityUnit.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[2]) == "hold") {
    vx8::TExchangeLockGuard lock(argv[1]);
    std::cout << (lock.Locked() ? "locked" : "no lock") << std::endl;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(60));
    }
  }
  if (argc != 4) {
    std::cerr << "usage: vx8test_lockholder KEY FILE ROUNDS | KEY hold\n";
    return 2;
  }
  const int rounds = std::stoi(argv[3]);
  for (int round = 0; round < rounds; ++round) {
    vx8::TExchangeLockGuard lock(argv[1]);
    { std::ofstream(argv[2], std::ios::app) << "B " << ::getpid() << std::endl; }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    { std::ofstream(argv[2], std::ios::app) << "E " << ::getpid() << std::endl; }
  }
  return 0;
}
