// A bare TCP listener on 127.0.0.1 that keeps every request exactly as it arrived on the wire
// (request line, header fields in their order and case, and the body its Content-Length
// announces), answers each with a fixed reply and closes the connection. It shows what a
// client really sends: a WebSocket upgrade request's fields, an HTTP request's field order.
#pragma once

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
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const Inbox<std::string>& requests() const { return requests_; }

  /// The header lines of a request after its request line, e.g. "Host: 127.0.0.1:80".
  static std::vector<std::string> headerLines(const std::string& request);

 private:
  void serve();

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  Inbox<std::string> requests_;
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace tarvolin::testing
