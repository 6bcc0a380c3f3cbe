// The backend's mosquitto, kept running: started from its config, started again from the same
// config (so on the same port, with the same users) when it ends without being asked to (a
// crash, a kill), and stopped on request. A thread of its own starts it, waits for it and stops
// it: the broker dies with that thread (so with the backend), and no other thread reaps it.
//
// The broker saves its sessions in its persistence file when it shuts down cleanly, and the one
// started after it takes them up. After an unclean end the file is from an older moment and is
// removed, so that nothing already delivered comes again.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvolin::devserver {

class KeptBroker {
 public:
  using Log = std::function<void(const std::string& line)>;

  struct Settings {
    std::filesystem::path config;
    std::filesystem::path logFile;
    /// Ready once it accepts connections here.
    int port = 0;
    /// The broker program; empty: mosquitto from PATH or /usr/sbin.
    std::string program;
    /// Its persistence file, if the config asks for one.
    std::optional<std::filesystem::path> persistenceFile;
  };

  explicit KeptBroker(Log log) : log_(std::move(log)) {}
  ~KeptBroker() { stop(); }
  KeptBroker(const KeptBroker&) = delete;
  KeptBroker& operator=(const KeptBroker&) = delete;

  /// Starts it and keeps it running; false when this first start fails (nothing runs then).
  bool start(Settings settings);
  /// Stops it (SIGTERM), waits for it, and starts it no more.
  void stop();
  /// The running broker's pid; -1 while none runs.
  pid_t pid() const;
  bool running() const { return pid() > 0; }

 private:
  void keep();

  const Log log_;
  Settings settings_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread keeper_;
  pid_t pid_ = -1;
  std::optional<bool> started_;  // how the first start went
  bool stopping_ = false;
};

}  // namespace tarvolin::devserver
