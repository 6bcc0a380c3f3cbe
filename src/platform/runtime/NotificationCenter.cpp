/*
 * Keeps observers in registration order; a post copies the matching handlers under the lock, then
 * calls them on the poster's thread.
 */
#include "platform/runtime/NotificationCenter.hpp"

#include <algorithm>

namespace tarvolin::platform {

ObserverId NotificationCenter::addObserver(std::string name, const void* sender, Handler handler) {
  std::lock_guard lock(mutex_);
  const ObserverId id = nextId_++;
  observers_.push_back({id, std::move(name), sender, std::move(handler)});
  return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::lock_guard lock(mutex_);
  // An unknown id removes nothing.
  std::erase_if(observers_, [id](const Observer& o) { return o.id == id; });
}

void NotificationCenter::post(const std::string& name, const void* object) {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& o : observers_) {
      // An observer with a null sender matches every poster; otherwise only the identical object
      // pointer matches.
      if (o.name == name && (o.sender == nullptr || o.sender == object)) {
        handlers.push_back(o.handler);
      }
    }
  }
  // Handlers run without the lock, so they may register or post themselves.
  const Notification notification{name, object};
  // A handler removed during this post still runs, because its copy was already taken.
  for (const auto& handler : handlers) handler(notification);
}

}  // namespace tarvolin::platform
