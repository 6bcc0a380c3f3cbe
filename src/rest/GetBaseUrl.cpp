/*
 * Resolves the REST base URL, which is either a stored override or the deployment's production
 * URL. The result is fixed once per process in a mutex-guarded optional, so every request of the
 * process uses the same base. resetBaseUrlForTesting empties that optional, so the next baseUrl
 * call resolves and fixes it again.
 */
#include "rest/GetBaseUrl.hpp"

#include <mutex>
#include <optional>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

namespace {

struct FixedBaseUrl {
  std::mutex mutex;
  std::optional<std::string> value;
};

FixedBaseUrl& fixedBaseUrl() {
  // Never destroyed: requests may still start from other threads while the process exits.
  static auto* fixed = new FixedBaseUrl();
  return *fixed;
}

}  // namespace

std::string rawValue(BaseUrls url) {
  const auto deployment = platform::Environment::current().deployment();
  // Any value other than development yields the production URL.
  return url == BaseUrls::development ? deployment->testBaseUrl() : deployment->productionBaseUrl();
}

std::string GetBaseUrl::getBaseUr() {
  std::string stored = SharedUtil::getDefaultString(KUserBaseUrl);
  return stored.empty() ? rawValue(BaseUrls::production) : stored;
}

bool GetBaseUrl::isTestEnvironment() {
  return getBaseUr() == rawValue(BaseUrls::development);
}

std::string baseUrl() {
  auto& fixed = fixedBaseUrl();
  std::lock_guard lock(fixed.mutex);
  if (!fixed.value) {
    fixed.value = GetBaseUrl::getBaseUr();
    // Runs when the fixed URL equals the production one, whether it was stored or is the fallback.
    // The deployment is told once each time the value is fixed.
    if (*fixed.value == rawValue(BaseUrls::production)) {
      platform::Environment::current().deployment()->sayWhenUnconfigured();
    }
  }
  return *fixed.value;
}

void resetBaseUrlForTesting() {
  auto& fixed = fixedBaseUrl();
  std::lock_guard lock(fixed.mutex);
  fixed.value.reset();
}

}  // namespace tarvolin
