#include "foundation/AppUtilisReset.hpp"

#include <string>
#include <vector>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::AppUtilis {

std::string WipeRemains::text() const {
  std::vector<std::string> parts;
  if (settings) parts.emplace_back("the settings");
  if (secureItems) parts.emplace_back("the secure items");
  if (localStore) parts.emplace_back("the local store");
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

WipeRemains wipeDefaults() {
  WipeRemains remains;
  if (auto suite = SharedUtil::userDefaultValue()) {
    // One change, on disk before logout reports success, so a crash right after cannot bring
    // the user back.
    remains.settings = !suite->removeAllExcept({kPublishKey, kDeviceToken});
  }
  const bool tokenGone = SharedUtil::removeSecureString(kSDKToken);
  const bool passphraseGone = SharedUtil::removeSecureString(kAWSPassphrase);
  remains.secureItems = !tokenGone || !passphraseGone;
  // Rows another connection kept from being deleted would outlive the user: never a success.
  if (!CoreDataStack().clearCoreDataStore()) {
    platform::Environment::current().console()->printLine(
        "Logout wipe incomplete: the local store could not be emptied");
    remains.localStore = true;
  }
  return remains;
}

bool resetDefaults() {
  return !wipeDefaults().any();
}

}  // namespace tarvolin::AppUtilis
