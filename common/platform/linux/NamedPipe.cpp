#include "platform/NamedPipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Paths.h"
#include "platform/FileLock.h"
#include "platform/TrustedFile.h"
#include "platform/linux/Descriptor.h"

namespace vx8::platform {
namespace {

using detail::TDescriptor;

[[noreturn]] void Fail(int aError, const std::string& aWhat) {
  throw std::system_error(aError, std::generic_category(), aWhat);
}

}  // namespace

// The name is owned through the lock file ".<name>.lock" beside the socket: a socket file
// alone cannot tell a dead server's leftover from a live server with a client.
struct TNamedPipeServer::TImpl {
  std::filesystem::path Path;
  std::unique_ptr<TFileLock> Lock;
  TDescriptor Listener;
  TDescriptor Client;
};

TNamedPipeServer::TNamedPipeServer(std::unique_ptr<TImpl> aImpl) : FImpl(std::move(aImpl)) {}

std::unique_ptr<TNamedPipeServer> TNamedPipeServer::Create(std::string_view aName) {
  if (aName.empty() || aName.front() == '.' || aName.find('/') != std::string_view::npos ||
      aName.find('\0') != std::string_view::npos) {
    Fail(EINVAL, "pipe name \"" + std::string(aName) + "\"");
  }
  const auto dir = paths::PipeDir();
  auto impl = std::make_unique<TImpl>();
  impl->Path = dir / std::string(aName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (impl->Path.native().size() >= sizeof address.sun_path) {
    Fail(ENAMETOOLONG, impl->Path.string());
  }
  std::memcpy(address.sun_path, impl->Path.c_str(), impl->Path.native().size());

  EnsureDirectory(dir, 0755);
  impl->Lock = TFileLock::Acquire(dir / ("." + std::string(aName) + ".lock"),
                                  TFileLock::TMode::Exclusive, std::chrono::milliseconds(0), 0600);
  if (!impl->Lock) {
    Fail(EADDRINUSE, impl->Path.string());
  }
  ::unlink(impl->Path.c_str());  // a dead server's leftover
  impl->Listener = TDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl->Listener.Valid()) {
    Fail(errno, "socket(AF_UNIX)");
  }
  if (::bind(impl->Listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
      0) {
    Fail(errno, "bind(" + impl->Path.string() + ")");
  }
  // Every account may connect; the folder is the service's own, so the path is not a link.
  if (::chmod(impl->Path.c_str(), 0666) != 0) {
    const int error = errno;
    ::unlink(impl->Path.c_str());
    Fail(error, "chmod(" + impl->Path.string() + ")");
  }
  // A backlog of 0 queues one connection: a second client waits (or is refused) until the
  // first has been taken in and the listening end is closed.
  if (::listen(impl->Listener.Get(), 0) != 0) {
    const int error = errno;
    ::unlink(impl->Path.c_str());
    Fail(error, "listen(" + impl->Path.string() + ")");
  }
  return std::unique_ptr<TNamedPipeServer>(new TNamedPipeServer(std::move(impl)));
}

TNamedPipeServer::~TNamedPipeServer() {
  FImpl->Client.Close();
  FImpl->Listener.Close();
  ::unlink(FImpl->Path.c_str());
  FImpl->Lock.reset();  // the lock file stays: removing it would let two owners in
}

TNamedPipeServer::TState TNamedPipeServer::Peek() {
  if (!FImpl->Client.Valid() && FImpl->Listener.Valid()) {
    TDescriptor client(
        ::accept4(FImpl->Listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (client.Valid()) {
      FImpl->Client = std::move(client);
      // The file stays, so the name is still listed, but nobody else can connect.
      FImpl->Listener.Close();
    }
  }
  if (!FImpl->Client.Valid()) {
    return TState::Listening;
  }
  char byte = 0;
  for (;;) {
    const ssize_t n = ::recv(FImpl->Client.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && errno == EAGAIN)) {
      return TState::Connected;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return TState::Broken;
  }
}

std::optional<std::size_t> TNamedPipeServer::Read(std::span<std::uint8_t> aBuffer) {
  if (!FImpl->Client.Valid()) {
    return std::nullopt;
  }
  for (;;) {
    const ssize_t n = ::recv(FImpl->Client.Get(), aBuffer.data(), aBuffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return (n < 0 && errno == EAGAIN) ? std::optional<std::size_t>(0) : std::nullopt;
  }
}

std::size_t TNamedPipeServer::Write(std::span<const std::uint8_t> aData,
                                    std::chrono::milliseconds aStall) {
  if (!FImpl->Client.Valid()) {
    return 0;
  }
  return detail::WriteWithStallLimit(FImpl->Client.Get(), aData, true, aStall);
}

int TNamedPipeServer::DataDescriptor() {
  return FImpl->Client.Valid() ? FImpl->Client.Get() : -1;
}

std::vector<int> TNamedPipeServer::WaitDescriptors() {
  if (FImpl->Client.Valid()) {
    // A client that has left reports its end at once, forever: left out then.
    if (Peek() == TState::Broken) {
      return {};
    }
    return {FImpl->Client.Get()};
  }
  return {FImpl->Listener.Get()};
}

std::vector<std::string> GetNamedPipeNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(paths::PipeDir(), error)) {
    auto name = entry.path().filename().string();
    if (!name.empty() && name.front() != '.') {
      names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace vx8::platform
