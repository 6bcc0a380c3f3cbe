// Loopback helpers for local peers: free ports and listeners on 127.0.0.1, readiness checks and
// scratch folders. Nothing here ever binds another address.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace tarvolin::peers {

/// How long a peer may take to answer before the one waiting gives up: generous, so that only a
/// broken peer ever reaches it.
inline constexpr std::chrono::seconds kPeerWaitLimit{20};

/// A port on 127.0.0.1 that was free a moment ago (bound and released again).
int freeLoopbackPort();
/// True when something accepts a TCP connection on 127.0.0.1:port now.
bool acceptsConnections(int port);
/// A TCP socket connected to 127.0.0.1:port, or -1.
int connectLoopback(int port);

/// A listening TCP socket on 127.0.0.1:port (0: any free port), or -1. `port` is set to the
/// port it got.
int listenOnLoopback(int& port, int backlog = 16);

/// A fresh folder under the temp directory that other users may read (mode 0755: a broker run
/// as root reads its files after dropping to its own user); removed with its content.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Writes the text to the file, readable by everyone (0644). False when it cannot.
bool writeReadableFile(const std::filesystem::path& path, const std::string& text);

}  // namespace tarvolin::peers
