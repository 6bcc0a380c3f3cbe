// The diagnostic log. While the setting "isLoggingEnabled" is on, each non-empty message is
// appended as one line "yyyy-MM-dd HH:mm:ss" + 8 spaces + message + "\n" (local time) to
// "Orvane.log" in the Caches folder (created with mode 0600) and as one entry
// {"timeStamp", "response"} to the settings list "savelocationServerLogs".
//
// Callers must never pass a credential (SDK token, passphrase, password, authorizer token): the
// logger writes what it is given. It runs on the caller's thread and may be entered from any
// thread at once: one lock covers the history update and the file append, so entries are never
// lost and lines never interleave. When a call returns its line is in the file and its entry in
// the settings file. Failures are silent; a line that cannot be written is dropped.
#pragma once

#include <mutex>
#include <string>

namespace tarvolin {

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
  static void appendLine(const std::string& line);

  std::mutex mutex_;
};

}  // namespace tarvolin
