#include "foundation/AppUtilisReset.hpp"

#include <string>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::AppUtilis {

bool resetDefaults() {
  bool complete = true;
  if (auto suite = SharedUtil::userDefaultValue()) {
    // One change, on disk before logout reports success, so a crash right after cannot bring
    // the user back.
    complete = suite->removeAllExcept({kPublishKey, kDeviceToken});
  }
  complete = SharedUtil::removeSecureString(kSDKToken) && complete;
  complete = SharedUtil::removeSecureString(kAWSPassphrase) && complete;
  // Rows another connection kept from being deleted would outlive the user: never a success.
  if (!CoreDataStack().clearCoreDataStore()) {
    platform::Environment::current().console()->printLine(
        "Logout wipe incomplete: the local store could not be emptied");
    complete = false;
  }
  return complete;
}

}  // namespace tarvolin::AppUtilis
