#include "pipeline/DeliveryReport.hpp"

#include <atomic>
#include <memory>

namespace tarvolin {

namespace {

// Read for every position: one atomic load, no lock.
std::atomic<std::shared_ptr<const DeliveryMonitor::Listener>>& listener() {
  static std::atomic<std::shared_ptr<const DeliveryMonitor::Listener>> current;
  return current;
}

}  // namespace

void DeliveryReport::report(DeliveryStep step, const std::string& locationId) {
  if (const auto current = listener().load()) (*current)(step, locationId);
}

void DeliveryMonitor::setListener(Listener replacement) {
  listener().store(replacement ? std::make_shared<const Listener>(std::move(replacement))
                               : nullptr);
}

}  // namespace tarvolin
