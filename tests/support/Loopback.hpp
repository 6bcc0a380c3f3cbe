// Loopback helpers for test peers: free ports on 127.0.0.1, readiness checks and scratch folders.
#pragma once

#include <filesystem>
#include <string>

namespace tarvolin::testing {

/// A port on 127.0.0.1 that was free a moment ago (bound and released again).
int freeLoopbackPort();
/// True when something accepts a TCP connection on 127.0.0.1:port now.
bool acceptsConnections(int port);
/// "http://127.0.0.1:<port>" for a port nobody listens on.
std::string closedPortUrl();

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

}  // namespace tarvolin::testing
