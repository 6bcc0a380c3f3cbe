// Loopback peers the demo and the tests share: a program run as a child, and a relay that stands
// for the network between a client and its server and can be cut.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "peers/ChildProcess.hpp"
#include "peers/LoopbackRelay.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

// An echo server on 127.0.0.1 for one connection at a time, until its listener is closed.
class EchoServer {
 public:
  EchoServer() : listener_(peers::listenOnLoopback(port_)) {
    thread_ = std::thread([this] {
      for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        char buffer[256];
        for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
          ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
        ::close(client);
      }
    });
  }
  ~EchoServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int listener_;
  std::thread thread_;
};

// Sends the text and reads the echo; empty when the connection is gone.
std::string echoed(int fd, const std::string& text) {
  if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    return {};
  }
  std::string answer;
  char buffer[256];
  while (answer.size() < text.size()) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

TEST(LoopbackRelayTest, BytesGoThroughUntilTheCutThenConnectsAreRefusedUntilItOpensAgain) {
  EchoServer server;
  peers::LoopbackRelay relay(server.port());
  ASSERT_TRUE(relay.open());
  const int port = relay.port();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(relay.open());  // already open: the same port

  const int first = peers::connectLoopback(port);
  ASSERT_GE(first, 0);
  EXPECT_EQ(echoed(first, "ping"), "ping");

  relay.cut();
  EXPECT_FALSE(relay.isOpen());
  char byte;
  EXPECT_EQ(::recv(first, &byte, 1, 0), 0);  // closed from the relay's side
  ::close(first);
  EXPECT_FALSE(peers::acceptsConnections(port));

  ASSERT_TRUE(relay.open());
  EXPECT_EQ(relay.port(), port);
  const int second = peers::connectLoopback(port);
  ASSERT_GE(second, 0);
  EXPECT_EQ(echoed(second, std::string(10000, 'x')), std::string(10000, 'x'));
  ::close(second);
}

TEST(LoopbackRelayTest, AConnectionWithoutItsServerIsClosedAtOnce) {
  int gone = 0;
  ::close(peers::listenOnLoopback(gone));  // a port nobody listens on now
  peers::LoopbackRelay relay(gone);
  ASSERT_TRUE(relay.open());
  const int client = peers::connectLoopback(relay.port());
  ASSERT_GE(client, 0);
  char byte;
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
  ::close(client);
}

TEST(ChildProcessTest, OutputErrorsEnvironmentAndStatusAreThoseOfTheChild) {
  ScratchFolder folder("tarvolin-child");
  const auto out = folder.path() / "out";
  const auto err = folder.path() / "err";
  peers::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "echo \"$CHILD_VALUE\"; echo oops >&2; exit 3"}, out,
                          err, {"CHILD_VALUE=given"}));
  EXPECT_FALSE(child.start({"/bin/true"}, out, err));  // one at a time
  EXPECT_EQ(child.wait(), 3);
  EXPECT_EQ(peers::readWholeFile(out), "given\n");
  EXPECT_EQ(peers::readWholeFile(err), "oops\n");
  EXPECT_EQ(child.wait(), -1);

  // One that runs until it is stopped: the signal's status.
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "exec sleep 600"}, out, err));
  EXPECT_FALSE(child.exited());
  EXPECT_EQ(child.stop(), 128 + SIGTERM);
  ASSERT_TRUE(child.start({folder.path() / "missing"}, out, err));
  EXPECT_EQ(child.wait(), 127);
}

}  // namespace
}  // namespace tarvolin::testing
