// A TCP relay on 127.0.0.1 in front of another loopback port: the network between a client and
// its server, which the owner can cut and restore. Bytes go through unchanged both ways. While
// cut it does not listen, so connection attempts are refused, and every connection it carried
// has been closed on both sides, as a client sees a network that went away.
//
// open() and cut() from any thread, one at a time. One thread per connection carried.
#pragma once

#include <atomic>
#include <mutex>

#include "peers/LoopbackConnections.hpp"

namespace tarvolin::peers {

class LoopbackRelay {
 public:
  explicit LoopbackRelay(int targetPort) : targetPort_(targetPort) {}
  ~LoopbackRelay() { cut(); }
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  /// Listens on 127.0.0.1: the first time on `port` (0: a free one), later on the port it had.
  /// True when it listens (also when it already did); false when the port cannot be had.
  bool open(int port = 0);
  /// Stops listening and closes every connection it carries; returns once they are closed.
  void cut();
  bool isOpen() const;
  /// The port it listens on; 0 before the first open().
  int port() const { return port_; }

 private:
  void carry(LoopbackConnections::Connection& connection) const;

  const int targetPort_;
  std::atomic<int> port_{0};
  mutable std::mutex control_;  // open() and cut(), one at a time
  LoopbackConnections connections_;
};

}  // namespace tarvolin::peers
