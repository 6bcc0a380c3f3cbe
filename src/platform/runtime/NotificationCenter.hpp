// The in-process notification centre: handlers registered by name (and optionally by sender)
// run synchronously on the poster's thread, in the order they were registered.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarvolin::platform {

// Names the platform posts.
inline constexpr char kApplicationDidEnterBackgroundNotification[] =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr char kApplicationWillEnterForegroundNotification[] =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr char kApplicationWillTerminateNotification[] =
    "UIApplicationWillTerminateNotification";
inline constexpr char kReachabilityChangedNotification[] = "ReachabilityChangedNotification";

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, when there is one
};

using ObserverId = std::uint64_t;

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  /// A null sender receives the name from every sender.
  ObserverId addObserver(std::string name, const void* sender, Handler handler);
  void removeObserver(ObserverId id);
  void post(const std::string& name, const void* object = nullptr);

 private:
  struct Observer {
    ObserverId id;
    std::string name;
    const void* sender;
    Handler handler;
  };
  std::mutex mutex_;
  std::vector<Observer> observers_;
  ObserverId nextId_ = 1;
};

}  // namespace tarvolin::platform
