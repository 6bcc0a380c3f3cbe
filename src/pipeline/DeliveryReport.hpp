// Where the pipeline tells the host's delivery listener (DeliveryMonitor) of a position's step.
#pragma once

#include <string>

#include "tarvolin/DeliveryMonitor.hpp"

namespace tarvolin::DeliveryReport {

/// Calls the listener, if any, on the caller's thread. Cheap without one.
void report(DeliveryStep step, const std::string& locationId);

}  // namespace tarvolin::DeliveryReport
