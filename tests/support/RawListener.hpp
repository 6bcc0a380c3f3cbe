// A bare TCP listener on 127.0.0.1 that keeps every request exactly as it arrived on the wire
// (request line, header fields in their order and case, and the body its Content-Length
// announces), answers each with a fixed reply (or a script of its own) and closes the
// connection. It shows what a client really sends: a WebSocket upgrade request's fields, an
// HTTP request's field order; a script shows what a client makes of a peer that is slow.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Inbox.hpp"

namespace tarvolin::testing {

class RawListener {
 public:
  /// The default reply refuses a WebSocket upgrade.
  explicit RawListener(
      std::string reply =
          "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  /// Answers by running the script with the connection's socket and the request; the
  /// connection is closed when it returns.
  using Script = std::function<void(int connection, const std::string& request)>;
  explicit RawListener(Script script);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const Inbox<std::string>& requests() const { return requests_; }

  /// The header lines of a request after its request line, e.g. "Host: 127.0.0.1:80".
  static std::vector<std::string> headerLines(const std::string& request);

 private:
  RawListener(std::string reply, Script script);
  void serve();

  std::string reply_;
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  Inbox<std::string> requests_;
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace tarvolin::testing
