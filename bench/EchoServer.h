#pragma once
// Minimal TCP echo servers on loopback, the far ends of the relays a benchmark compares:
// plain (every byte back as it came, for socat) and framed (every frame of a 4-byte
// little-endian length and its payload back as the same frame, keep-alives dropped, as a
// converter whose serial side echoes). One thread per connection, blocking reads and writes.

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace vx8::bench {

class TEchoServer {
 public:
  enum class TKind { Plain, Framed };

  // Listens at once on aAddress:aPort (a 127.x.y.z address); throws std::runtime_error.
  TEchoServer(const std::string& aAddress, std::uint16_t aPort, TKind aKind);
  // Closes every connection and waits for their threads.
  ~TEchoServer();
  TEchoServer(const TEchoServer&) = delete;
  TEchoServer& operator=(const TEchoServer&) = delete;

  [[nodiscard]] unsigned Accepted() const { return FAccepted; }

 private:
  struct TConnection {
    int Descriptor;
    std::thread Thread;
  };
  void AcceptLoop();
  void Serve(int aDescriptor) const;

  const TKind FKind;
  int FListener = -1;
  int FStop = -1;
  std::atomic<unsigned> FAccepted{0};
  std::mutex FMutex;
  std::list<TConnection> FConnections;
  std::thread FAcceptor;
};

}  // namespace vx8::bench
