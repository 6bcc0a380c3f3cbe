#include "pipeline/DeliveryReport.hpp"

#include <memory>

#include "foundation/GuardedSharedPtr.hpp"

namespace tarvolin {

namespace {

// Read for every position, on several threads. Never destroyed: positions are reported while
// the process exits.
GuardedSharedPtr<const DeliveryMonitor::Listener>& listener() {
  static auto& current = *new GuardedSharedPtr<const DeliveryMonitor::Listener>();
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
