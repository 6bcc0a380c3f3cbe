#include "foundation/AppUtilisReset.hpp"

#include <string>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/CoreDataStack.hpp"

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
  CoreDataStack().clearCoreDataStore();
  return complete;
}

}  // namespace tarvolin::AppUtilis
