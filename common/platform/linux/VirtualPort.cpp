#include "platform/VirtualPort.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/FileLock.h"
#include "platform/TrustedFile.h"
#include "platform/linux/Descriptor.h"

namespace vx8::platform {
namespace {

using detail::TDescriptor;

[[noreturn]] void Fail(const std::string& aWhat) {
  throw std::system_error(errno, std::generic_category(), aWhat);
}

// What the watcher learns about one public side. The closes that the service makes itself
// are counted too, so that the closes of other programs can be told apart.
struct TPortNotices {
  TDescriptor Event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<std::uint64_t> Closes{0};     // closes seen by the watcher
  std::atomic<std::uint64_t> OwnCloses{0};  // closes made by the service

  void Signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(Event.Get(), &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(Event.Get(), &count, sizeof count);
  }
};

// The one inotify instance of the process (instances are few per user): a thread reads the
// opens and closes of every watched public side and signals the port's notice descriptor.
// It lives while any port holds it.
class TPtyWatcher {
 public:
  static std::shared_ptr<TPtyWatcher> Instance() {
    static std::mutex mutex;
    static std::weak_ptr<TPtyWatcher> current;
    std::lock_guard lock(mutex);
    auto watcher = current.lock();
    if (!watcher) {
      watcher = std::shared_ptr<TPtyWatcher>(new TPtyWatcher());
      current = watcher;
    }
    return watcher;
  }

  ~TPtyWatcher() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(FStop.Get(), &one, sizeof one);
    FThread.join();
  }
  TPtyWatcher(const TPtyWatcher&) = delete;
  TPtyWatcher& operator=(const TPtyWatcher&) = delete;

  int Watch(const std::filesystem::path& aDevice, std::shared_ptr<TPortNotices> aNotices) {
    std::lock_guard lock(FMutex);
    const int watch = ::inotify_add_watch(FInotify.Get(), aDevice.c_str(),
                                          IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    if (watch < 0) {
      Fail("inotify_add_watch(" + aDevice.string() + ")");
    }
    FWatches[watch] = std::move(aNotices);
    return watch;
  }

  void Unwatch(int aWatch) {
    std::lock_guard lock(FMutex);
    FWatches.erase(aWatch);
    ::inotify_rm_watch(FInotify.Get(), aWatch);
  }

 private:
  TPtyWatcher()
      : FInotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
        FStop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!FInotify.Valid()) {
      Fail("inotify_init1");
    }
    if (!FStop.Valid()) {
      Fail("eventfd");
    }
    FThread = std::thread([this] { Run(); });
  }

  void Run() {
    alignas(inotify_event) std::array<char, 8192> buffer{};
    for (;;) {
      std::array<pollfd, 2> waits{{{FInotify.Get(), POLLIN, 0}, {FStop.Get(), POLLIN, 0}}};
      if (::poll(waits.data(), waits.size(), -1) < 0) {
        continue;  // EINTR
      }
      if (waits[1].revents != 0) {
        return;
      }
      const ssize_t n = ::read(FInotify.Get(), buffer.data(), buffer.size());
      if (n <= 0) {
        continue;
      }
      std::lock_guard lock(FMutex);
      for (ssize_t offset = 0; offset < n;) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + offset, sizeof event);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
          // Notices were lost: count a close everywhere, so each port looks afresh.
          for (auto& [watch, notices] : FWatches) {
            ++notices->Closes;
            notices->Signal();
          }
          continue;
        }
        auto it = FWatches.find(event.wd);
        if (it == FWatches.end()) {
          continue;
        }
        if ((event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
          ++it->second->Closes;
        }
        it->second->Signal();
      }
    }
  }

  TDescriptor FInotify;
  TDescriptor FStop;
  std::mutex FMutex;
  std::map<int, std::shared_ptr<TPortNotices>> FWatches;
  std::thread FThread;
};

std::optional<gid_t> DialoutGroup() {
  group entry{};
  group* found = nullptr;
  std::array<char, 4096> text{};
  if (::getgrnam_r("dialout", &entry, text.data(), text.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return entry.gr_gid;
}

// Raw, 8 data bits; the speed stays as it was.
void MakeRaw(int aFd) {
  termios settings{};
  if (::tcgetattr(aFd, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(aFd, TCSANOW, &settings);
  }
}

int OpenDevice(const std::filesystem::path& aDevice) {
  return ::open(aDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool HungUp(int aMaster) {
  pollfd state{aMaster, POLLIN, 0};
  return ::poll(&state, 1, 0) > 0 && (state.revents & POLLHUP) != 0;
}

}  // namespace

struct TVirtualPort::TImpl {
  std::unique_ptr<TFileLock> Lock;
  TDescriptor Master;
  std::filesystem::path Device;
  std::filesystem::path Link;
  bool RingFollowsOpen = false;
  std::shared_ptr<TPtyWatcher> Watcher;
  std::shared_ptr<TPortNotices> Notices;
  int Watch = -1;
  std::int64_t ForeignClosesAnswered = 0;

  // Closes a descriptor of the public side that the service opened, counted as its own.
  void CloseOwn(TDescriptor& aFd) const {
    ++Notices->OwnCloses;
    aFd.Close();
  }

  void MakeClean() {
    TDescriptor slave(OpenDevice(Device));
    if (!slave.Valid()) {
      return;
    }
    ::ioctl(slave.Get(), TIOCNXCL);  // a program's exclusive mode outlives its close
    MakeRaw(slave.Get());
    ::tcflush(slave.Get(), TCIOFLUSH);
    CloseOwn(slave);
  }
};

struct TVirtualPortHold::TImpl {
  TDescriptor Slave;
  std::shared_ptr<TPortNotices> Notices;
};

TVirtualPort::TVirtualPort(std::unique_ptr<TImpl> aImpl) : FImpl(std::move(aImpl)) {}

std::unique_ptr<TVirtualPort> TVirtualPort::Open(const std::filesystem::path& aLockPath,
                                                 const std::filesystem::path& aLinkPath,
                                                 bool aRingFollowsOpen) {
  auto impl = std::make_unique<TImpl>();
  impl->Link = aLinkPath;
  impl->RingFollowsOpen = aRingFollowsOpen;
  impl->Lock = TFileLock::Acquire(aLockPath, TFileLock::TMode::Exclusive,
                                  std::chrono::milliseconds(0), 0600);
  if (!impl->Lock) {
    errno = EBUSY;
    Fail("the pair is open already (" + aLockPath.string() + ")");
  }

  impl->Master = TDescriptor(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!impl->Master.Valid()) {
    Fail("posix_openpt");
  }
  std::array<char, 128> name{};
  if (::grantpt(impl->Master.Get()) != 0 || ::unlockpt(impl->Master.Get()) != 0 ||
      ::ptsname_r(impl->Master.Get(), name.data(), name.size()) != 0) {
    Fail("unlockpt");
  }
  impl->Device = name.data();

  // Opened and closed once: a master reports the hang-up of its slave only after a slave has
  // been open, so without this a fresh port would look open to the ring indicator.
  {
    TDescriptor slave(OpenDevice(impl->Device));
    if (!slave.Valid()) {
      Fail("open(" + impl->Device.string() + ")");
    }
    MakeRaw(slave.Get());
    // Only root may hand the port to the group; an unprivileged caller keeps it to itself.
    const auto group = DialoutGroup();
    if (::geteuid() == 0 && ::fchown(slave.Get(), 0, group.value_or(static_cast<gid_t>(-1))) != 0) {
      Fail("chown(" + impl->Device.string() + ")");
    }
    if (::fchmod(slave.Get(), 0660) != 0) {
      Fail("chmod(" + impl->Device.string() + ")");
    }
  }

  impl->Notices = std::make_shared<TPortNotices>();
  if (!impl->Notices->Event.Valid()) {
    Fail("eventfd");
  }
  impl->Watcher = TPtyWatcher::Instance();
  impl->Watch = impl->Watcher->Watch(impl->Device, impl->Notices);

  // Published last, under a temporary name renamed over any stale link.
  EnsureDirectory(aLinkPath.parent_path(), 0755);
  const auto temporary = aLinkPath.parent_path() / ("." + aLinkPath.filename().string() + ".new");
  ::unlink(temporary.c_str());
  if (::symlink(impl->Device.c_str(), temporary.c_str()) != 0) {
    impl->Watcher->Unwatch(impl->Watch);
    Fail("symlink(" + temporary.string() + ")");
  }
  if (::rename(temporary.c_str(), aLinkPath.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    impl->Watcher->Unwatch(impl->Watch);
    errno = error;
    Fail("rename(" + aLinkPath.string() + ")");
  }
  return std::unique_ptr<TVirtualPort>(new TVirtualPort(std::move(impl)));
}

TVirtualPort::~TVirtualPort() {
  std::error_code error;
  if (std::filesystem::read_symlink(FImpl->Link, error) == FImpl->Device) {
    ::unlink(FImpl->Link.c_str());
  }
  FImpl->Watcher->Unwatch(FImpl->Watch);
  FImpl->Master.Close();
  FImpl->Lock.reset();
}

const std::filesystem::path& TVirtualPort::LinkPath() const {
  return FImpl->Link;
}
const std::filesystem::path& TVirtualPort::DevicePath() const {
  return FImpl->Device;
}

bool TVirtualPort::RingIndicator() {
  FImpl->Notices->Drain();
  const bool open = !HungUp(FImpl->Master.Get());
  // Closes by other programs: all closes seen less the service's own. The service counts
  // its own close before making it, so the difference never runs ahead of the truth.
  const auto foreign = static_cast<std::int64_t>(FImpl->Notices->Closes.load()) -
                       static_cast<std::int64_t>(FImpl->Notices->OwnCloses.load());
  if (!open && foreign > FImpl->ForeignClosesAnswered) {
    FImpl->MakeClean();
    FImpl->ForeignClosesAnswered = foreign;
  }
  return FImpl->RingFollowsOpen && open;
}

std::optional<std::size_t> TVirtualPort::Read(std::span<std::uint8_t> aBuffer) {
  for (;;) {
    const ssize_t n = ::read(FImpl->Master.Get(), aBuffer.data(), aBuffer.size());
    if (n >= 0) {
      return n > 0 ? std::optional(static_cast<std::size_t>(n)) : std::nullopt;
    }
    if (errno == EINTR) {
      continue;
    }
    // EIO: nobody has the public side open.
    return errno == EAGAIN ? std::optional<std::size_t>(0) : std::nullopt;
  }
}

std::size_t TVirtualPort::Write(std::span<const std::uint8_t> aData,
                                std::chrono::milliseconds aStall) {
  return detail::WriteWithStallLimit(FImpl->Master.Get(), aData, false, aStall);
}

int TVirtualPort::DataDescriptor() {
  return HungUp(FImpl->Master.Get()) ? -1 : FImpl->Master.Get();
}

std::vector<int> TVirtualPort::WaitDescriptors() {
  std::vector<int> descriptors{FImpl->Notices->Event.Get()};
  if (!HungUp(FImpl->Master.Get())) {
    descriptors.push_back(FImpl->Master.Get());
  }
  return descriptors;
}

std::unique_ptr<TVirtualPortHold> TVirtualPort::Hold() {
  if (!HungUp(FImpl->Master.Get())) {
    errno = EBUSY;
    Fail("the public side is open (" + FImpl->Link.string() + ")");
  }
  auto hold = std::make_unique<TVirtualPortHold::TImpl>();
  hold->Notices = FImpl->Notices;
  hold->Slave = TDescriptor(OpenDevice(FImpl->Device));
  if (!hold->Slave.Valid()) {
    Fail("open(" + FImpl->Device.string() + ")");
  }
  if (::ioctl(hold->Slave.Get(), TIOCEXCL) != 0) {
    const int error = errno;
    ++hold->Notices->OwnCloses;
    hold->Slave.Close();
    errno = error;
    Fail("ioctl(TIOCEXCL)");
  }
  return std::make_unique<TVirtualPortHold>(std::move(hold));
}

TVirtualPortHold::TVirtualPortHold(std::unique_ptr<TImpl> aImpl) : FImpl(std::move(aImpl)) {}

TVirtualPortHold::~TVirtualPortHold() {
  ::ioctl(FImpl->Slave.Get(), TIOCNXCL);  // the mode belongs to the port, not to this open
  ++FImpl->Notices->OwnCloses;
  FImpl->Slave.Close();
}

}  // namespace vx8::platform
