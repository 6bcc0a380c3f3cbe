/*
 * Answers from the platform's reachability object; when none is available, it reports no
 * connection.
 */
#include "rest/ReachabilityCheck.hpp"

#include "platform/Environment.hpp"

namespace tarvolin {

bool ReachabilityCheck::isConnectedToNetwork() {
  auto reachability = platform::Environment::current().reachability();
  return reachability && reachability->isDefaultRouteReachable();
}

}  // namespace tarvolin
