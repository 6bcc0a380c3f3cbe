// The application object: state, lifecycle notifications, background tasks and the host's
// bundle information.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarvolin::platform {

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

using BackgroundTaskId = std::uint64_t;
inline constexpr BackgroundTaskId kInvalidBackgroundTask = 0;

class Application {
 public:
  virtual ~Application() = default;

  virtual ApplicationState state() const = 0;

  /// Opens a background task; the expiry handler runs (on the main queue) if the platform ends
  /// the task's time before the owner ends it.
  virtual BackgroundTaskId beginBackgroundTask(const std::string& name,
                                               std::function<void()> expirationHandler) = 0;
  /// Closes the task; an unknown or invalid id is ignored.
  virtual void endBackgroundTask(BackgroundTaskId id) = 0;

  /// The host application's identifier and short version text.
  virtual std::string bundleIdentifier() const = 0;
  virtual std::string bundleShortVersion() const = 0;
};

/// The application of a Linux host. There is no system that suspends the process, so the host
/// tells the library about its lifecycle: each change sets the state and then posts the
/// matching notification on the main queue. Tests drive it the same way.
class HostApplication final : public Application {
 public:
  HostApplication(std::string bundleIdentifier, std::string bundleShortVersion);

  ApplicationState state() const override;
  BackgroundTaskId beginBackgroundTask(const std::string& name,
                                       std::function<void()> expirationHandler) override;
  void endBackgroundTask(BackgroundTaskId id) override;
  std::string bundleIdentifier() const override { return bundleIdentifier_; }
  std::string bundleShortVersion() const override { return bundleShortVersion_; }

  /// Sets the state without any notification.
  void setState(ApplicationState state);
  void enterBackground();  // Background, then "did enter background"
  void enterForeground();  // Inactive, then "will enter foreground", then Active
  void terminate();        // "will terminate"

  /// Ends the task's time: removes it and runs its expiry handler on the main queue. False
  /// when no such task is open.
  bool expire(BackgroundTaskId id);
  std::vector<BackgroundTaskId> openTasks() const;

 private:
  const std::string bundleIdentifier_;
  const std::string bundleShortVersion_;
  mutable std::mutex mutex_;
  ApplicationState state_ = ApplicationState::Active;
  std::map<BackgroundTaskId, std::function<void()>> tasks_;
  BackgroundTaskId nextTask_ = 1;
};

}  // namespace tarvolin::platform
