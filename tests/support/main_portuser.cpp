// vx8test_portuser: a user program of a local port, for the port endpoint tests.
//
//   vx8test_portuser [--as UID] open PATH    opens the port once; prints "opened raw",
//                                            "opened cooked" or "error <errno name>"
//   vx8test_portuser [--as UID] hold PATH    opens it, prints "opened" and keeps it open
//                                            until killed
//   vx8test_portuser dirty PATH              opens it, makes it exclusive, with echo and
//                                            line editing, and closes it again
//
// --as UID drops to that account with the group "dialout" as its only group, as an ordinary
// user allowed to use serial ports.

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {

bool DropTo(uid_t aUid) {
  const group* dialout = ::getgrnam("dialout");
  if (dialout == nullptr) {
    std::cout << "error no group dialout" << std::endl;
    return false;
  }
  const gid_t gid = dialout->gr_gid;
  if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(aUid) != 0) {
    std::cout << "error dropping privileges: " << std::strerror(errno) << std::endl;
    return false;
  }
  return true;
}

int Open(const char* aPath) {
  const int fd = ::open(aPath, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::cout << "error "
              << (errno == EBUSY    ? "EBUSY"
                  : errno == EACCES ? "EACCES"
                                    : "other")
              << " (" << std::strerror(errno) << ")" << std::endl;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (argc > 2 && std::string(argv[1]) == "--as") {
    if (!DropTo(static_cast<uid_t>(std::stoul(argv[2])))) {
      return 2;
    }
    arg = 3;
  }
  if (argc != arg + 2) {
    std::cerr << "usage: vx8test_portuser [--as UID] open|hold|dirty PATH\n";
    return 2;
  }
  const std::string command = argv[arg];
  const int fd = Open(argv[arg + 1]);
  if (fd < 0) {
    return 1;
  }
  if (command == "open") {
    termios settings{};
    ::tcgetattr(fd, &settings);
    const bool cooked = (settings.c_lflag & (ICANON | ECHO)) != 0;
    std::cout << "opened " << (cooked ? "cooked" : "raw") << std::endl;
  } else if (command == "hold") {
    std::cout << "opened" << std::endl;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(60));
    }
  } else if (command == "dirty") {
    termios settings{};
    ::tcgetattr(fd, &settings);
    settings.c_lflag |= ICANON | ECHO;
    ::tcsetattr(fd, TCSANOW, &settings);
    ::ioctl(fd, TIOCEXCL);
    std::cout << "dirtied" << std::endl;
  }
  ::close(fd);
  return 0;
}
