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
  const auto start = SharedUtil::getDefaultDate(KLocationCountStartedDate);
  const auto elapsed = platform::Environment::current().clock()->now() - start;
  return std::chrono::duration_cast<std::chrono::minutes>(elapsed).count() > 3;
}

}  // namespace tarvolin::AppUtilis
