/*
 * Keeps the host application's state and open background tasks under one mutex, and posts
 * lifecycle notifications asynchronously on the environment's main queue, so observers run after
 * the state has already changed. Expiry handlers are taken out under the lock but queued outside
 * it.
 */
#include "platform/runtime/Application.hpp"

#include "platform/Environment.hpp"

namespace tarvolin::platform {

namespace {
void postOnMain(const char* name) {
  auto& env = Environment::current();
  auto center = env.notificationCenter();
  // Queued, not posted here, so observers run on the main queue after the caller has returned.
  env.mainQueue()->async([center, name] { center->post(name); });
}
}  // namespace

HostApplication::HostApplication(std::string bundleIdentifier, std::string bundleShortVersion)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      bundleShortVersion_(std::move(bundleShortVersion)) {}

ApplicationState HostApplication::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void HostApplication::setState(ApplicationState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void HostApplication::enterBackground() {
  setState(ApplicationState::Background);
  postOnMain(kApplicationDidEnterBackgroundNotification);
}

void HostApplication::enterForeground() {
  setState(ApplicationState::Inactive);
  postOnMain(kApplicationWillEnterForegroundNotification);
  // Active is set by a block queued after the notification's block, so state() reads Inactive
  // until that block runs.
  Environment::current().mainQueue()->async([this] { setState(ApplicationState::Active); });
}

void HostApplication::terminate() {
  postOnMain(kApplicationWillTerminateNotification);
}

BackgroundTaskId HostApplication::beginBackgroundTask(const std::string&,
                                                      std::function<void()> expirationHandler) {
  std::lock_guard lock(mutex_);
  // Ids count up from 1, so no task gets kInvalidBackgroundTask.
  const BackgroundTaskId id = nextTask_++;
  tasks_.emplace(id, std::move(expirationHandler));
  return id;
}

void HostApplication::endBackgroundTask(BackgroundTaskId id) {
  std::lock_guard lock(mutex_);
  tasks_.erase(id);
}

bool HostApplication::expire(BackgroundTaskId id) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    auto found = tasks_.find(id);
    if (found == tasks_.end()) return false;
    // Erasing the task under the lock means a second expire, or a later endBackgroundTask, of this
    // id finds nothing and returns false.
    handler = std::move(found->second);
    tasks_.erase(found);
  }
  // A task begun with an empty handler still counts as expired and returns true.
  if (handler) Environment::current().mainQueue()->async(std::move(handler));
  return true;
}

std::vector<BackgroundTaskId> HostApplication::openTasks() const {
  std::lock_guard lock(mutex_);
  std::vector<BackgroundTaskId> ids;
  // The ids come out in ascending order, as the map is sorted by id.
  for (const auto& [id, handler] : tasks_) ids.push_back(id);
  return ids;
}

}  // namespace tarvolin::platform
