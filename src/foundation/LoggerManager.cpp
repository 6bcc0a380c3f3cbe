#include "foundation/LoggerManager.hpp"

#include <cstdio>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin {

namespace {
constexpr char kServerLogsKey[] = "savelocationServerLogs";
constexpr char kLogFileName[] = "Orvane.log";
}  // namespace

LoggerManager& LoggerManager::sharedInstance() {
  static LoggerManager* instance = new LoggerManager();  // used from any thread until exit
  return *instance;
}

std::string LoggerManager::getCurrentTimeStamp() {
  const auto local = platform::localTime(platform::Environment::current().clock()->now());
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month,
                local.day, local.hour, local.minute, local.second);
  return buffer;
}

void LoggerManager::savelocationServerLogs(const std::string& message) {
  auto suite = SharedUtil::userDefaultValue();
  if (!suite) return;
  // One entry written, whatever the history's length; on disk when the call returns.
  suite->append(kServerLogsKey, platform::Value(platform::Value::Dictionary{
                                    {"timeStamp", platform::Value(getCurrentTimeStamp())},
                                    {"response", platform::Value(message)},
                                }));
}

bool LoggerManager::isLoggingEnabled() {
  return SharedUtil::getDefaultBoolean(kLoggingEnabled);
}

void LoggerManager::writeLocationToFile(const std::string& message) {
  if (message.empty()) return;
  if (!isLoggingEnabled()) return;
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(mutex_);
    savelocationServerLogs(message);
    refusal = appendLine(getCurrentTimeStamp() + "        " + message + "\n");
  }
  // Printed outside the lock: a console may write to a file of its own.
  if (refusal) platform::Environment::current().console()->printLine(*refusal);
}

std::optional<std::string> LoggerManager::appendLine(const std::string& line) {
  // Found again for every line: the sandbox may be replaced while the process runs.
  auto sandbox = platform::Environment::current().sandbox();
  const auto file = sandbox->caches() / kLogFileName;
  platform::FileRefusal refusal = platform::FileRefusal::None;
  if (platform::appendToFile(file, line, 0600, &refusal)) {
    refusedIn_.reset();
    return std::nullopt;
  }
  // Said once, not with every position, until a line is written again.
  if (!sandbox->usable() || refusedIn_ == sandbox) return std::nullopt;
  refusedIn_ = std::move(sandbox);
  return "Tarvolin: " + file.string() + " " + platform::refusalText(refusal) +
         "; the diagnostic log is not written";
}

}  // namespace tarvolin
