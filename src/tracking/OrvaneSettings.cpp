/*
 * Saving the offline choice updates the in-memory flag, writes "offlinetrackingenabled", logs the
 * change, and then asks the coordinator to apply it.
 */
#include "tracking/OrvaneSettings.hpp"

#include <string>

#include "coordinator/OrvaneManager.hpp"
#include "foundation/LoggerManager.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"

namespace tarvolin {

OrvaneSettings& OrvaneSettings::sharedInstance() {
  return ReplaceableInstance<OrvaneSettings>::process().get();
}

void OrvaneSettings::setSharedForTesting(std::shared_ptr<OrvaneSettings> instance) {
  ReplaceableInstance<OrvaneSettings>::process().replace(std::move(instance));
}

void OrvaneSettings::saveofflineTrackingOption(bool enabled) {
  offlineTracking_ = enabled;
  SharedUtil::setDefaultBoolean(enabled, kOfflineTracking);
  LoggerManager::sharedInstance().writeLocationToFile(
      std::string("Offline tracking setting changed to :  ") + (enabled ? "true" : "false"));
  // Called last, so the setting has already been written when the coordinator acts.
  OrvaneManager::sharedInstance().updateTrackingAsPerOfflineSettings();
}

}  // namespace tarvolin
