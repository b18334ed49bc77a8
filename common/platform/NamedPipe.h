#pragma once
// Named pipes: a local endpoint that programs of every account connect to by name, one client
// at a time. On Linux a pipe is a Unix stream socket in paths::PipeDir() (mode 0666), the kind
// of endpoint that terminal and virtual-machine programs attach a serial line to.
//
// The server keeps a single instance: once a client is connected, the name stays in place but
// refuses further clients (ECONNREFUSED); after the client has left, the owner closes the
// server and creates it anew for the next one. One thread at a time uses a server; nothing
// here blocks except Write, which waits for room (bounded).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx8::platform {

class TNamedPipeServer {
 public:
  enum class TState { Listening, Connected, Broken };

  // Creates the pipe aName (no '/', not starting with '.'); a client may connect at once.
  // Throws std::system_error: EADDRINUSE when a live server of that name exists (in this
  // process or another), EINVAL for a name that cannot be a pipe name, ENAMETOOLONG.
  static std::unique_ptr<TNamedPipeServer> Create(std::string_view aName);
  // Disconnects the client and removes the name.
  ~TNamedPipeServer();
  TNamedPipeServer(const TNamedPipeServer&) = delete;
  TNamedPipeServer& operator=(const TNamedPipeServer&) = delete;

  // Takes in a client that has connected, then tells the state: Listening (no client yet),
  // Connected (bytes the client sent before it left count as connected until they are read),
  // or Broken (the client has closed its end). Never waits.
  TState Peek();
  // The bytes read (0 when none are waiting); nullopt without a connected client or on
  // failure. Never waits.
  std::optional<std::size_t> Read(std::span<std::uint8_t> aBuffer);
  // Writes aData to the client, waiting for room but giving up after aStall without
  // progress; returns how many bytes were written.
  std::size_t Write(std::span<const std::uint8_t> aData, std::chrono::milliseconds aStall);
  // Descriptors that become readable when something happens: the listening end while no
  // client is connected, the client's end while it is connected; none once it is broken.
  std::vector<int> WaitDescriptors();
  // The connected client's socket, to wait for room to write; -1 without a client.
  int DataDescriptor();

  struct TImpl;

 private:
  explicit TNamedPipeServer(std::unique_ptr<TImpl> aImpl);
  std::unique_ptr<TImpl> FImpl;
};

// The names of the pipes that exist now.
std::vector<std::string> GetNamedPipeNames();

}  // namespace vx8::platform
