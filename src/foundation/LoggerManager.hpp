// The diagnostic log. While the setting "isLoggingEnabled" is on, each non-empty message is
// appended as one line "yyyy-MM-dd HH:mm:ss" + 8 spaces + message + "\n" (local time) to
// "Orvane.log" in the Caches folder (created with mode 0600) and as one entry
// {"timeStamp", "response"} to the settings list "savelocationServerLogs".
//
// Callers must never pass a credential (SDK token, passphrase, password, authorizer token): the
// logger writes what it is given. It runs on the caller's thread and may be entered from any
// thread at once: one lock covers the history update and the file append, so entries are never
// lost and lines never interleave. When a call returns its line is in the file and its entry in
// the settings file. A line that cannot be written is dropped; the log file is written only
// while it is a regular file (never through a link at its name, never waiting on a FIFO), and a
// log that takes no line is said once on the console, until a line is written again.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvolin {

namespace platform {
class Sandbox;
}

class LoggerManager {
 public:
  /// The one logger, made on first use.
  static LoggerManager& sharedInstance();

  void writeLocationToFile(const std::string& message);
  /// True while "isLoggingEnabled" is on. The path of every position asks first, so that it
  /// builds no message only to have it dropped.
  static bool isLoggingEnabled();

  /// Appends one entry to the settings history (a stored value that is not a list is replaced).
  static void savelocationServerLogs(const std::string& message);
  /// The local time now as "yyyy-MM-dd HH:mm:ss", read from the environment's clock.
  static std::string getCurrentTimeStamp();

 private:
  LoggerManager() = default;
  /// Under mutex_. The line to print when the log refused it and that was not said yet.
  std::optional<std::string> appendLine(const std::string& line);

  std::mutex mutex_;
  /// The sandbox whose log refused the last line, once that was said.
  std::shared_ptr<platform::Sandbox> refusedIn_;
};

}  // namespace tarvolin
