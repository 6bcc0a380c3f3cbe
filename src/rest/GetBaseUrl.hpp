// The REST base URL: the one stored at initialisation, else the deployment's production URL.
#pragma once

#include <string>

namespace tarvolin {

/// The deployment's two REST base URLs ("https://" and a host, no trailing "/").
enum class BaseUrls { development, production };

/// The base URL of the case, from the deployment settings.
std::string rawValue(BaseUrls url);

class GetBaseUrl {
 public:
  GetBaseUrl() = delete;

  /// The text stored under "UserBaseUrl" when it is not empty, used as it is (no scheme added,
  /// no "/" removed); otherwise the production base URL. Read afresh on every call.
  static std::string getBaseUr();

  /// True when getBaseUr() is exactly (same characters, same case) the development base URL.
  /// The messaging link chooses its test prefixes and credentials by it; REST never asks.
  static bool isTestEnvironment();
};

/// The REST base URL in force for the process: getBaseUr() as it was at the first call (the
/// first request), never recomputed; a URL stored later takes effect in the next process only.
/// Safe when several threads make the first call together.
std::string baseUrl();

/// Forgets the fixed base URL so the next request fixes it again (tests only).
void resetBaseUrlForTesting();

}  // namespace tarvolin
