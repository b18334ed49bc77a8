// vx8test_faketool: stands in for the port tool in tests of the tool runner. Installed (as a
// link named "setupc") in a folder of its own, it takes its orders from files in that folder:
//
//   runs     every run appends one line: its pid and its arguments
//   hang     when present: prints "hanging" and never ends
//   fds      when present: prints the descriptors it holds open, one "fd N -> target" a line
//   output   otherwise: its content is copied to standard output

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
  const auto dir = std::filesystem::path(argv[0]).parent_path();
  {
    std::ofstream runs(dir / "runs", std::ios::app);
    runs << ::getpid();
    for (int i = 1; i < argc; ++i) {
      runs << ' ' << argv[i];
    }
    runs << '\n';
  }
  if (std::filesystem::exists(dir / "hang")) {
    std::cout << "hanging" << std::endl;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(60));
    }
  }
  if (std::filesystem::exists(dir / "fds")) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      std::cout << "fd " << entry.path().filename().string() << " -> "
                << std::filesystem::read_symlink(entry.path(), error).string() << "\n";
    }
    return 0;
  }
  std::ifstream output(dir / "output", std::ios::binary);
  std::cout << output.rdbuf();
  return 0;
}
