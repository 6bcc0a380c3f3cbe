// A mosquitto broker run as a child process: started from a config file with its output in a
// log file, ready once each of its listeners accepts a connection, and stopped by its pid.
//
// Start, stop and kill it from one thread: the broker dies with the thread that started it, so
// a crashed owner leaves no broker behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvolin::peers {

/// The config lines of a listener on 127.0.0.1 only.
std::string mosquittoListener(int port, bool websockets);

/// The config line that keeps a broker started by root from changing its user: a changed user
/// loses the death signal, and the broker would outlive an owner that crashed.
std::string mosquittoKeepUser();

class MosquittoProcess {
 public:
  MosquittoProcess() = default;
  ~MosquittoProcess() { stop(); }
  MosquittoProcess(const MosquittoProcess&) = delete;
  MosquittoProcess& operator=(const MosquittoProcess&) = delete;

  /// Runs the broker (`program`, or "mosquitto" from PATH, else /usr/sbin/mosquitto) with the
  /// config, its output appended to the log file; true once every port accepts connections.
  /// False when it exited first, or was not ready within kPeerWaitLimit (it is killed then).
  bool start(const std::filesystem::path& config, const std::filesystem::path& logFile,
             const std::vector<int>& ports, const std::string& program = {});
  /// SIGTERM, then waits for it to exit.
  void stop();
  /// Waits until it ends by itself (or by another's signal); its exit status as waitpid gives
  /// it, -1 when none runs.
  int wait();
  /// SIGKILL, then waits for it to exit.
  void kill();
  /// Freezes it (SIGSTOP) until resume(): it then answers nothing. True once it is stopped.
  bool pause();
  bool resume();
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

 private:
  void signalAndWait(int signal);

  pid_t pid_ = -1;
};

}  // namespace tarvolin::peers
