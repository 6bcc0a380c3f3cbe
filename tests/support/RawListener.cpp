/*
 * Accepts connections one at a time on a worker thread. For each, it reads until the head and the
 * body it announces have arrived, records the request, answers with the fixed reply or the script,
 * and closes the connection. The constructor binds port 0 on loopback, so the system picks the
 * port. The destructor shuts the socket down to end the accept loop, then joins the worker.
 */
#include "support/RawListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace tarvolin::testing {

struct RawListener::Worker {
  std::thread thread;
};

RawListener::RawListener(std::string reply) : RawListener(std::move(reply), Script()) {}

RawListener::RawListener(Script script) : RawListener(std::string(), std::move(script)) {}

RawListener::RawListener(std::string reply, Script script)
    : reply_(std::move(reply)), script_(std::move(script)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // If any step fails, port_ stays 0 and the worker's first accept fails, which ends the worker.
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::listen(fd_, 16) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
  worker_ = std::make_unique<Worker>();
  worker_->thread = std::thread([this] { serve(); });
}

RawListener::~RawListener() {
  ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept()
  worker_->thread.join();
  ::close(fd_);
}

void RawListener::serve() {
  for (;;) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // Any error other than an interrupt ends the loop, including the one that the destructor's
      // shutdown causes.
      if (errno == EINTR) continue;
      return;
    }
    std::string received;
    std::size_t wanted = std::string::npos;  // head plus body, once the head is complete
    char buffer[4096];
    // wanted stays npos until the blank line arrives, so reading goes on. For example, a 100-byte
    // head whose blank line starts at 96, with Content-Length: 5, gives wanted = 96 + 4 + 5 = 105.
    while (received.size() < wanted) {
      const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
      const auto headEnd = received.find("\r\n\r\n");
      if (wanted == std::string::npos && headEnd != std::string::npos) {
        std::size_t body = 0;
        // The head is passed up to and including the CRLF of its last line, so headerLines can
        // find where the final field ends.
        for (const auto& line : headerLines(received.substr(0, headEnd + 2))) {
          if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
            body = std::strtoul(line.c_str() + 15, nullptr, 10);
          }
        }
        wanted = headEnd + 4 + body;
      }
    }
    if (!received.empty()) requests_.push(received);
    if (script_) {
      script_(client, received);
    } else {
      ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}

std::vector<std::string> RawListener::headerLines(const std::string& request) {
  std::vector<std::string> lines;
  std::size_t at = request.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t next = request.find("\r\n", at + 2);
    // Lines start after the request line, and collection stops at the empty line or when no
    // further CRLF ends a line.
    if (next == std::string::npos || next == at + 2) break;
    lines.push_back(request.substr(at + 2, next - at - 2));
    at = next;
  }
  return lines;
}

}  // namespace tarvolin::testing
