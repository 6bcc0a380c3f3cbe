#include "pipeline/OrvaneLocationCount.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/AppUtilisCount.hpp"
#include "pipeline/LocationUpdateStatus.hpp"
#include "rest/OrvaneClient.hpp"
#include "rest/ReachabilityCheck.hpp"

namespace tarvolin {

OrvaneLocationCount& OrvaneLocationCount::sharedInstance() {
  return ReplaceableInstance<OrvaneLocationCount>::process().get();
}

void OrvaneLocationCount::setSharedForTesting(std::shared_ptr<OrvaneLocationCount> replacement) {
  ReplaceableInstance<OrvaneLocationCount>::process().replace(std::move(replacement));
}

void OrvaneLocationCount::updateLocationCount() {
  reportIfDue(true);
}

void OrvaneLocationCount::getUpdateLocationCount() {
  reportIfDue(false);
}

void OrvaneLocationCount::reportIfDue(bool requireSubscription) {
  bool due = false;
  // The test and the setting of the in-flight mark are one step, so two gates never both open.
  LocationUpdateStatus::withBooks([&] {
    due = !AppUtilis::checkLocationPublisher() && AppUtilis::timeDifference() &&
          ReachabilityCheck::isConnectedToNetwork() &&
          !SharedUtil::getDefaultBoolean(kLocationCountUpdating) &&
          (!requireSubscription || SharedUtil::getDefaultBoolean(kLocationListenerSubscribe));
    if (due) SharedUtil::setDefaultBoolean(true, kLocationCountUpdating);
  });
  if (!due) return;
  OrvaneClient::sharedInstance().locationPublisher(
      [](std::optional<std::string> message, std::optional<TarvolinError>) {
        if (message == kLocationCount) {
          LocationUpdateStatus::shared().resetData();
        } else {
          LocationUpdateStatus::releaseInFlightMark();
        }
      });
}

}  // namespace tarvolin
