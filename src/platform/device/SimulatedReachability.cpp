/*
 * Keeps a simulated connection kind in one Shared block, held through shared pointers by the
 * reachability object and by every monitor it makes, so the state lives as long as any of them. A
 * monitor joins the block's started list when its notifier starts and leaves it on stop or
 * destruction. setConnection changes the kind and posts a change notification for each monitor in
 * that list. Every read and write of the block goes through its mutex, and notifications go to the
 * main queue rather than being delivered inline.
 */
#include "platform/device/SimulatedReachability.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/Environment.hpp"

namespace tarvolin::platform {

struct SimulatedReachability::Shared {
  mutable std::mutex mutex;
  ConnectionKind kind = ConnectionKind::Wifi;
  std::vector<const void*> started;  // monitors whose notifier runs
};

namespace {

// The notification center is fetched now, at posting time. Only the post itself runs later on the
// main queue, with the monitor's address as the notification's object.
void postChange(const void* monitor) {
  auto& env = Environment::current();
  env.mainQueue()->async([center = env.notificationCenter(), monitor] {
    center->post(kReachabilityChangedNotification, monitor);
  });
}

template <class Shared>
class SimulatedMonitor final : public ReachabilityMonitor {
 public:
  explicit SimulatedMonitor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Stopping here takes this monitor's address out of the started list before the object goes
  // away.
  ~SimulatedMonitor() override { stopNotifier(); }

  bool startNotifier() override {
    {
      std::lock_guard lock(shared_->mutex);
      // Starting twice keeps a single entry, yet each start still posts a notification.
      if (std::find(shared_->started.begin(), shared_->started.end(), this) ==
          shared_->started.end()) {
        shared_->started.push_back(this);
      }
    }
    postChange(this);
    return true;
  }
  void stopNotifier() override {
    std::lock_guard lock(shared_->mutex);
    // Erases every matching entry; a monitor that never started is a no-op.
    std::erase(shared_->started, static_cast<const void*>(this));
  }
  ConnectionKind connection() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->kind;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

SimulatedReachability::SimulatedReachability() : shared_(std::make_shared<Shared>()) {}
SimulatedReachability::~SimulatedReachability() = default;

bool SimulatedReachability::isDefaultRouteReachable() const {
  const auto kind = connection();
  return kind == ConnectionKind::Wifi || kind == ConnectionKind::Cellular;
}

ConnectionKind SimulatedReachability::connection() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->kind;
}

void SimulatedReachability::setConnection(ConnectionKind kind) {
  std::vector<const void*> monitors;
  {
    std::lock_guard lock(shared_->mutex);
    // Setting the current kind again posts nothing.
    if (shared_->kind == kind) return;
    shared_->kind = kind;
    // The list is copied so that posting happens outside the lock.
    monitors = shared_->started;
  }
  for (const void* monitor : monitors) postChange(monitor);
}

std::unique_ptr<ReachabilityMonitor> SimulatedReachability::makeMonitor() {
  // The monitor shares this object's state block, so it keeps that state alive even if it outlives
  // this object.
  return std::make_unique<SimulatedMonitor<Shared>>(shared_);
}

}  // namespace tarvolin::platform
