// A program run as a child process: its output and its errors go to files, it dies with the
// thread that started it (so a crashed owner leaves nothing behind), and it is stopped by its
// pid. Start, wait for and stop it from that thread.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvolin::peers {

class ChildProcess {
 public:
  ChildProcess() = default;
  /// Stops it (SIGTERM) if it still runs.
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Runs `arguments[0]` (a path) with the arguments, standard output appended to `output` and
  /// standard error to `errors` (0600 each), standard input from /dev/null, and the owner's
  /// environment with the `NAME=value` entries of `environment` put over it. False when it
  /// cannot be started or one already runs.
  bool start(const std::vector<std::string>& arguments, const std::filesystem::path& output,
             const std::filesystem::path& errors, const std::vector<std::string>& environment = {});
  /// Its exit status once it ended by itself (128 + the signal when a signal ended it); absent
  /// while it runs or when none was started.
  std::optional<int> exited();
  /// Waits until it ends; its exit status as above, -1 when none runs.
  int wait();
  /// Sends the signal and waits until it ends; its exit status, -1 when none runs.
  int stop(int signal = SIGTERM);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

/// For a child just forked by `parent`, before it runs its program: it dies with the thread that
/// forked it and hears every signal, SIGPIPE as by default (the owner may block or ignore them
/// for itself). False when the owner is gone already. Only calls that are safe in the child of a
/// threaded process.
bool prepareOwnedChild(pid_t parent);

/// The file's whole text; empty when it cannot be read.
std::string readWholeFile(const std::filesystem::path& file);

}  // namespace tarvolin::peers
