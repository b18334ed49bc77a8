/*
 * Serves UDP requests on the loopback address with asio on one listener thread. The constructor
 * binds, queues the first receive and then starts the thread that runs the context. Each
 * completion serves its datagram synchronously and only then queues the next receive, so datagrams
 * are handled one at a time in arrival order.
 */
#include "CommandServerUnit.h"

#include <array>
#include <asio.hpp>

#include "CommandProtocolUnit.h"
#include "platform/PeerCredentials.h"

namespace vx8 {

struct TCommandServer::Impl {
  asio::io_context Context;
  asio::ip::udp::socket Socket{Context};
  THandler Handler;
  // One byte more than a request may have, so an oversized one is seen and dropped.
  std::array<std::uint8_t, VX8CommandBufferSize + 1> Buffer{};
  asio::ip::udp::endpoint Sender;

  void Receive() {
    Socket.async_receive_from(asio::buffer(Buffer), Sender,
                              [this](const asio::error_code& error, std::size_t length) {
                                // The context's stop aborts the pending receive; no new receive is
                                // queued after that.
                                if (error == asio::error::operation_aborted) {
                                  return;
                                }
                                // Receive errors and datagrams of 8193 bytes or more are dropped
                                // without a reply, but listening goes on.
                                if (!error && length <= VX8CommandBufferSize) {
                                  Serve(length);
                                }
                                Receive();
                              });
  }

  void Serve(std::size_t aLength) {
    // The owner is looked up from the sender's port before the handler runs; the handler gets
    // nullopt when no owner is found.
    const auto owner = platform::LocalUDPSocketOwner(Sender.port());
    const auto reply = Handler(std::span(Buffer.data(), aLength), owner);
    if (reply) {
      asio::error_code ignored;
      // The reply is sent synchronously on the listener thread; a send error is dropped, with no
      // retry.
      Socket.send_to(asio::buffer(*reply), Sender, 0, ignored);
    }
  }
};

TCommandServer::TCommandServer(std::uint16_t aPort, THandler aHandler)
    : FImpl(std::make_unique<Impl>()) {
  FImpl->Handler = std::move(aHandler);
  const asio::ip::udp::endpoint endpoint(asio::ip::address_v4::loopback(), aPort);
  FImpl->Socket.open(endpoint.protocol());
  FImpl->Socket.bind(endpoint);
  // The receive must be queued before run(), because run() returns at once when the context has no
  // work.
  FImpl->Receive();
  FListener = std::thread([this] { FImpl->Context.run(); });
}

TCommandServer::~TCommandServer() {
  // run() returns once the handler now running has finished, and then join returns.
  FImpl->Context.stop();
  if (FListener.joinable()) {
    FListener.join();
  }
}

}  // namespace vx8
