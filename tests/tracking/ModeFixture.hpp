// What the tests of the tracking modes add to the tracking fixture: an authorised location
// service, fakes for the GPS status report and the single-fix requester, a captured console,
// reachability and an application of their own, and the three modes in one table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SaveUtilis.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "platform/runtime/Application.hpp"
#include "platform/runtime/NotificationCenter.hpp"
#include "support/CapturingConsole.hpp"
#include "support/FakeReachability.hpp"
#include "tracking/BaseCLManager.hpp"
#include "tracking/ModeTracker.hpp"
#include "tracking/OrvaneActiveTracking.hpp"
#include "tracking/OrvanePassiveTracking.hpp"
#include "tracking/OrvaneReActiveTracking.hpp"
#include "tracking/TrackingFixture.hpp"

namespace tarvolin::testing {

/// Keeps the network state of every GPS status report.
class RecordingGpsStatus final : public LocationGpsData {
 public:
  void gpsChange(bool online) override { reports.push_back(online); }
  std::vector<bool> reports;
};

/// Keeps the targets of the improved single fixes asked for, and asks for nothing.
class RecordingRequester final : public BaseCLManager {
 public:
  void updateCurrentLocationImproveAccuracy(std::int64_t accuracy) override {
    improved.push_back(accuracy);
  }
  std::vector<std::int64_t> improved;
};

/// One tracking mode as the tests meet it.
struct ModeCase {
  TarvolinTrackingMode mode;
  std::string label;  // the start of its log lines
  std::function<std::unique_ptr<ModeTracker>()> make;
};

inline const std::vector<ModeCase>& allModes() {
  static const std::vector<ModeCase> modes = {
      {TarvolinTrackingMode::active, "Active",
       [] { return std::make_unique<OrvaneActiveTracking>(); }},
      {TarvolinTrackingMode::reactive, "Reactive",
       [] { return std::make_unique<OrvaneReActiveTracking>(); }},
      {TarvolinTrackingMode::passive, "Passive",
       [] { return std::make_unique<OrvanePassiveTracking>(); }},
  };
  return modes;
}

inline bool isLibraryRegion(const platform::CircularRegion& region) {
  return region.identifier.starts_with(KGeofenceRegionIdentifier);
}

class ModeFixture : public TrackingFixture {
 protected:
  void SetUp() override {
    TrackingFixture::SetUp();
    auto& environment = platform::Environment::current();
    environment.setNotificationCenter(std::make_shared<platform::NotificationCenter>());
    environment.setApplication(application);
    console = installCapturingConsole();
    reachability = installFakeReachability();
    service->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    hostManager = service->makeManager();
    LocationDataManager::setSharedForTesting(router);
    LocationGpsData::setSharedForTesting(gps);
    requester = std::make_shared<RecordingRequester>();
    BaseCLManager::setSharedForTesting(requester);
    loop->runUntilIdle();
  }
  void TearDown() override {
    LocationDataManager::setSharedForTesting(nullptr);
    LocationGpsData::setSharedForTesting(nullptr);
    BaseCLManager::setSharedForTesting(nullptr);
  }

  /// A fresh tracker of the mode, with the mode stored as the coordinator stores it.
  std::unique_ptr<ModeTracker> trackerFor(const ModeCase& mode) {
    SaveUtilis::saveTrackingOptions(mode.mode);
    return mode.make();
  }

  /// Forgets the last position and the speed window, as after a fresh install.
  static void forgetLastPosition() {
    for (const char* key : {kOrvaneLatitude, kOrvaneLongitude, kOrvaneHorizontalAccuracy,
                            kOrvaneTimeStamp, kOrvaneSpeed}) {
      SharedUtil::removeKey(key);
    }
  }

  /// Feeds a fix stamped now and runs what it causes.
  void feed(LocationCoordinate2D at, double accuracy = 5.0) {
    EXPECT_TRUE(service->feed(fixAt(at, accuracy, now())));
    loop->runUntilIdle();
  }

  std::vector<platform::CircularRegion> libraryRegions() const {
    auto regions = service->monitoredRegions();
    std::erase_if(regions, [](const auto& region) { return !isLibraryRegion(region); });
    return regions;
  }

  std::optional<platform::CircularRegion> region(const std::string& identifier) const {
    for (const auto& region : service->monitoredRegions()) {
      if (region.identifier == identifier) return region;
    }
    return std::nullopt;
  }

  platform::SimulatedLocationService::ManagerState stateOf(const ModeTracker& tracker) const {
    return service->state(*tracker.locationManager()).value();
  }

  std::shared_ptr<platform::HostApplication> application =
      std::make_shared<platform::HostApplication>("org.example.host", "1.0");
  std::shared_ptr<CapturingConsole> console;
  std::shared_ptr<FakeReachability> reachability;
  std::shared_ptr<RecordingRouter> router = std::make_shared<RecordingRouter>();
  std::shared_ptr<RecordingGpsStatus> gps = std::make_shared<RecordingGpsStatus>();
  std::shared_ptr<RecordingRequester> requester;
  /// The host's own manager, for the host's regions.
  std::shared_ptr<platform::LocationManager> hostManager;
};

}  // namespace tarvolin::testing
