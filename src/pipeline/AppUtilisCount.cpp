#include "pipeline/AppUtilisCount.hpp"

#include <chrono>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::AppUtilis {

bool checkLocationPublisher() {
  return TokenManager::getLocationPublisher();
}

bool timeDifference() {
  // More than three complete minutes: four or more. Compared as moments rather than by the
  // time between them, which a start read from the settings file (any date a value holds) can
  // put beyond what a duration counts.
  const auto start = SharedUtil::getDefaultDate(KLocationCountStartedDate);
  return start <= platform::Environment::current().clock()->now() - std::chrono::minutes(4);
}

}  // namespace tarvolin::AppUtilis
