// The benchmarks' mosquitto: a plain TCP and a websockets listener on free 127.0.0.1 ports, no
// persistence and only errors logged (a verbose log would cost the broker more than the client
// being measured). Started and stopped by its pid from the thread that owns it.
#pragma once

#include <string>

#include "peers/Loopback.hpp"
#include "peers/MosquittoProcess.hpp"

namespace tarvolin::bench {

class BenchBroker {
 public:
  BenchBroker() = default;
  ~BenchBroker() { stop(); }
  BenchBroker(const BenchBroker&) = delete;
  BenchBroker& operator=(const BenchBroker&) = delete;

  /// True once both listeners accept connections.
  bool start();
  void stop() { process_.stop(); }

  int tcpPort() const { return tcpPort_; }
  int wsPort() const { return wsPort_; }
  /// The endpoint as the library's deployment names it.
  std::string wsEndpoint() const;
  /// The websockets URI a raw Paho client connects to.
  std::string wsUri() const;

 private:
  peers::ScratchFolder folder_{"tarvolin-bench-broker"};
  peers::MosquittoProcess process_;
  int tcpPort_ = 0;
  int wsPort_ = 0;
};

}  // namespace tarvolin::bench
