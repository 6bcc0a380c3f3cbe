#include "pipeline/OrvaneLocationCount.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/AppUtilisCount.hpp"
#include "pipeline/LocationUpdateStatus.hpp"
#include "rest/AppUtilisRequests.hpp"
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
  std::optional<JsonDictionary> report;
  // The test, the setting of the in-flight mark and the reading of the count are one step, so
  // two gates never both open, and every fix counted from then on goes to the next period.
  LocationUpdateStatus::withBooks([&] {
    const bool due =
        !AppUtilis::checkLocationPublisher() && AppUtilis::timeDifference() &&
        ReachabilityCheck::isConnectedToNetwork() &&
        !SharedUtil::getDefaultBoolean(kLocationCountUpdating) &&
        (!requireSubscription || SharedUtil::getDefaultBoolean(kLocationListenerSubscribe));
    if (!due) return;
    SharedUtil::setDefaultBoolean(true, kLocationCountUpdating);
    report = AppUtilis::locationCountParameter();
  });
  if (!report) return;
  OrvaneClient::sharedInstance().locationPublisher(
      std::move(*report), [](std::optional<std::string> message, std::optional<TarvolinError>) {
        if (message == kLocationCount) {
          LocationUpdateStatus::shared().resetData();
        } else {
          LocationUpdateStatus::releaseInFlightMark();
        }
      });
}

}  // namespace tarvolin
