#include "pipeline/DeliveryReport.hpp"

#include <atomic>
#include <memory>

namespace tarvolin::DeliveryReport {

namespace {

// Read for every position: one atomic load, no lock.
std::atomic<std::shared_ptr<const DeliveryMonitor::Listener>>& listener() {
  static std::atomic<std::shared_ptr<const DeliveryMonitor::Listener>> current;
  return current;
}

}  // namespace

void report(DeliveryStep step, const std::string& locationId) {
  if (const auto current = listener().load()) (*current)(step, locationId);
}

void setListener(DeliveryMonitor::Listener replacement) {
  listener().store(replacement
                       ? std::make_shared<const DeliveryMonitor::Listener>(std::move(replacement))
                       : nullptr);
}

}  // namespace tarvolin::DeliveryReport
