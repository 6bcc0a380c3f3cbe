#include "support/FakeReachability.hpp"

#include <algorithm>

#include "platform/Environment.hpp"

namespace tarvolin::testing {

using platform::ConnectionKind;

struct FakeReachability::Shared {
  std::mutex mutex;
  ConnectionKind kind = ConnectionKind::Wifi;
  bool failStart = false;
  std::vector<const void*> started;  // monitors whose notifier runs
};

namespace {

void postChange(const void* monitor) {
  auto& env = platform::Environment::current();
  env.mainQueue()->async([center = env.notificationCenter(), monitor] {
    center->post(platform::kReachabilityChangedNotification, monitor);
  });
}

template <class Shared>
class FakeMonitor final : public platform::ReachabilityMonitor {
 public:
  explicit FakeMonitor(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~FakeMonitor() override { stopNotifier(); }

  bool startNotifier() override {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->failStart) return false;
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

FakeReachability::FakeReachability() : shared_(std::make_shared<Shared>()) {}
FakeReachability::~FakeReachability() = default;

bool FakeReachability::isDefaultRouteReachable() const {
  const auto kind = connection();
  return kind == ConnectionKind::Wifi || kind == ConnectionKind::Cellular;
}

ConnectionKind FakeReachability::connection() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->kind;
}

void FakeReachability::failNotifierStart(bool fail) {
  std::lock_guard lock(shared_->mutex);
  shared_->failStart = fail;
}

void FakeReachability::setConnection(ConnectionKind kind) {
  std::vector<const void*> monitors;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->kind == kind) return;
    shared_->kind = kind;
    monitors = shared_->started;
  }
  for (const void* monitor : monitors) postChange(monitor);
}

std::unique_ptr<platform::ReachabilityMonitor> FakeReachability::makeMonitor() {
  return std::make_unique<FakeMonitor<Shared>>(shared_);
}

std::shared_ptr<FakeReachability> installFakeReachability() {
  auto fake = std::make_shared<FakeReachability>();
  platform::Environment::current().setReachability(fake);
  return fake;
}

}  // namespace tarvolin::testing
