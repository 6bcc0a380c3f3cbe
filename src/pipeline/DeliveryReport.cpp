#include "pipeline/DeliveryReport.hpp"

#include <memory>
#include <mutex>

namespace tarvolin {

namespace {

// Read for every position, on several threads. Never destroyed: positions are reported while
// the process exits.
struct Current {
  std::mutex mutex;
  std::shared_ptr<const DeliveryMonitor::Listener> listener;
};

Current& current() {
  static auto& kept = *new Current();
  return kept;
}

}  // namespace

void DeliveryReport::report(DeliveryStep step, const std::string& locationId) {
  std::shared_ptr<const DeliveryMonitor::Listener> listener;
  {
    auto& now = current();
    std::lock_guard lock(now.mutex);
    listener = now.listener;
  }
  if (listener) (*listener)(step, locationId);
}

void DeliveryMonitor::setListener(Listener replacement) {
  auto listener = replacement ? std::make_shared<const Listener>(std::move(replacement)) : nullptr;
  auto& now = current();
  std::lock_guard lock(now.mutex);
  now.listener.swap(listener);  // the one replaced goes outside the lock
}

}  // namespace tarvolin
