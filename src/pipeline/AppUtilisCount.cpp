#include "pipeline/AppUtilisCount.hpp"

#include <chrono>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "platform/Environment.hpp"
#include "platform/runtime/TimeBetween.hpp"

namespace tarvolin::AppUtilis {

bool checkLocationPublisher() {
  return TokenManager::getLocationPublisher();
}

bool timeDifference() {
  // More than three complete minutes: four or more. The start is read from the settings file
  // and may be any date a value holds.
  const auto start = SharedUtil::getDefaultDate(KLocationCountStartedDate);
  return platform::timeBetween(start, platform::Environment::current().clock()->now()) >=
         std::chrono::minutes(4);
}

}  // namespace tarvolin::AppUtilis
