// A mosquitto broker for tests: started from a config in a scratch folder, with a plain TCP
// listener (for test clients) and a websockets listener (for the library) on free 127.0.0.1
// ports, and optionally a TLS websockets listener with a certificate made for the test. It is
// ready once every listener accepts a connection; it is stopped by its pid. Its verbose log
// (client ids and user names of every connection) is kept in a file the test can read.
//
// Start, stop and kill it from the test's main thread: the broker dies with the thread that
// started it, so a crashed test leaves no broker behind.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peers/MosquittoProcess.hpp"
#include "support/Loopback.hpp"
#include "support/TestCertificates.hpp"

namespace tarvolin::testing {

class Broker {
 public:
  struct Options {
    /// Adds a wss listener whose certificate names these hosts.
    std::optional<std::vector<std::string>> tlsCertificateHosts{};
    /// When not empty, only these user names with these passwords may connect.
    std::map<std::string, std::string> users{};
  };

  Broker() : Broker(Options{}) {}
  explicit Broker(Options options);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  /// Starts it (again on the same ports after a stop); true once it accepts connections.
  bool start();
  /// SIGTERM, then waits for it to exit.
  void stop() { process_.stop(); }
  /// SIGKILL, then waits for it to exit.
  void kill() { process_.kill(); }
  /// Freezes it (SIGSTOP) until resume(): it then answers nothing. True once it is stopped.
  bool pause() { return process_.pause(); }
  bool resume() { return process_.resume(); }
  pid_t pid() const { return process_.pid(); }

  int tcpPort() const { return tcpPort_; }
  int wsPort() const { return wsPort_; }
  int wssPort() const { return wssPort_; }
  /// Endpoint URLs in the form the messaging service takes.
  std::string wsEndpoint() const { return "http://127.0.0.1:" + std::to_string(wsPort_) + "/"; }
  std::string wssEndpoint() const { return "https://127.0.0.1:" + std::to_string(wssPort_) + "/"; }
  /// The authority that signed the wss certificate.
  std::string caFile() const { return certificates_ ? certificates_->caFile : std::string(); }

  std::string log() const;
  /// True once the log holds the text `count` times.
  bool waitForLog(std::string_view text, int count = 1) const;
  /// What the broker received from the client, in order: "SUBSCRIBE topic", "UNSUBSCRIBE topic"
  /// and "PUBLISH topic", read from its log.
  std::vector<std::string> received(const std::string& clientId) const;
  /// The QoS ("q0", "q1") of each publish the broker received from the client on the topic, in
  /// order, read from its log: "Received PUBLISH from <client> (d0, q1, r0, m1, '<topic>', ...".
  std::vector<std::string> publishQos(const std::string& clientId, const std::string& topic) const;

 private:
  bool writeConfig();
  bool launch();
  /// The log up to its last line break.
  std::string wholeLines() const;

  Options options_;
  ScratchFolder folder_{"tarvolin-broker"};
  std::optional<TestCertificates> certificates_;
  int tcpPort_ = 0;
  int wsPort_ = 0;
  int wssPort_ = 0;
  peers::MosquittoProcess process_;
};

}  // namespace tarvolin::testing
