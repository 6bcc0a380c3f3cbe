// Connections accepted on a listening socket on 127.0.0.1, each served on a thread of its own:
// what a loopback server in front of another one needs. stop() closes the listener and every
// connection (the client's socket and the one its serving thread opened onward) and returns once
// their threads have ended. A serving thread is detached and says when it is done, so a process
// that ends at once (the demo on Ctrl-C) leaves no thread behind unjoined. start() and stop()
// from one thread at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvolin::peers {

class LoopbackConnections {
 public:
  class Connection {
   public:
    explicit Connection(int client) : client(client) {}
    /// The accepted socket.
    const int client;
    /// The socket the serving thread opened onward (-1: none yet); closed with the connection,
    /// and shut down by stop() like the client's.
    void setOnward(int socket);
    int onward() const;

   private:
    friend class LoopbackConnections;
    void markFinished();
    bool finished() const;
    void waitFinished() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable ended_;
    int onward_ = -1;
    bool finished_ = false;  // the serving thread is done with the connection
  };
  /// Serves one connection; the client's socket is shut down when it returns.
  using Serve = std::function<void(Connection& connection)>;

  LoopbackConnections() = default;
  ~LoopbackConnections() { stop(); }
  LoopbackConnections(const LoopbackConnections&) = delete;
  LoopbackConnections& operator=(const LoopbackConnections&) = delete;

  /// Listens on 127.0.0.1:port (0: a free port) and serves each connection; false when it
  /// listens already or the port cannot be had.
  bool start(int port, Serve serve);
  void stop();
  bool listening() const { return listener_ >= 0; }
  /// The port of the latest start.
  int port() const { return port_; }

 private:
  void acceptConnections();
  static void close(Connection& connection);

  Serve serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;  // the connections
  std::list<std::shared_ptr<Connection>> connections_;
};

}  // namespace tarvolin::peers
