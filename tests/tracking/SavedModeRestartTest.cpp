// The restart of the saved mode and the offline-tracking setting.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/OrvaneManager.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "tracking/ModeFixture.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/OrvaneSettings.hpp"
#include "tracking/TrackingState.hpp"

namespace tarvolin {
namespace {

using platform::AuthorizationStatus;

/// A tracker of the mode that only counts its starts.
template <class Tracker>
class CountingTracker final : public Tracker {
 public:
  // Counts starts instead of starting updates, so the restart logic can be watched without any
  // location work.
  void startTracking() override { ++starts; }
  int starts = 0;
};

class RecordingCustomTracker final : public OrvaneCustomTracking {
 public:
  // Keeps every options pointer it receives, so a test can check which object the restart built
  // and what it holds.
  void startTracking(Options options) override { starts.push_back(std::move(options)); }
  std::vector<Options> starts;
};

class SavedModeRestartTest : public testing::ModeFixture {
 protected:
  void SetUp() override {
    ModeFixture::SetUp();
    // Made only now: the passive tracker takes a manager of the test's location service.
    passive = std::make_shared<CountingTracker<OrvanePassiveTracking>>();
    active = std::make_shared<CountingTracker<OrvaneActiveTracking>>();
    reactive = std::make_shared<CountingTracker<OrvaneReActiveTracking>>();
    custom = std::make_shared<RecordingCustomTracker>();
    // The restart code reaches trackers through these shared instances, so the doubles must be
    // installed before any test body runs.
    OrvanePassiveTracking::setSharedForTesting(passive);
    OrvaneActiveTracking::setSharedForTesting(active);
    OrvaneReActiveTracking::setSharedForTesting(reactive);
    OrvaneCustomTracking::setSharedForTesting(custom);
  }
  // Each shared instance is reset to nullptr before ModeFixture's own teardown.
  void TearDown() override {
    OrvanePassiveTracking::setSharedForTesting(nullptr);
    OrvaneActiveTracking::setSharedForTesting(nullptr);
    OrvaneReActiveTracking::setSharedForTesting(nullptr);
    OrvaneCustomTracking::setSharedForTesting(nullptr);
    ModeFixture::TearDown();
  }

  /// The starts so far, in the order passive, reactive, active, custom.
  std::vector<int> starts() const {
    return {passive->starts, reactive->starts, active->starts,
            static_cast<int>(custom->starts.size())};
  }

  std::shared_ptr<CountingTracker<OrvanePassiveTracking>> passive;
  std::shared_ptr<CountingTracker<OrvaneActiveTracking>> active;
  std::shared_ptr<CountingTracker<OrvaneReActiveTracking>> reactive;
  std::shared_ptr<RecordingCustomTracker> custom;
};

TEST_F(SavedModeRestartTest, TheSavedModeStartsAgainOnlyWithTheFlagOnAndPermissionGranted) {
  struct Case {
    bool tracking;
    AuthorizationStatus status;
    bool servicesOn;
    std::optional<std::int64_t> storedMode;
    std::vector<int> starts;  // passive, reactive, active, custom
  };
  // No tracker starts unless the flag is on, permission is granted (Always or WhenInUse) and
  // location services are on. Stored mode 0 starts passive, 1 reactive, 2 active and 3 custom,
  // while an unknown number such as 7, or no stored number at all, falls back to passive.
  const Case cases[] = {
      {false, AuthorizationStatus::AuthorizedAlways, true, 2, {0, 0, 0, 0}},
      {true, AuthorizationStatus::Denied, true, 2, {0, 0, 0, 0}},
      {true, AuthorizationStatus::NotDetermined, true, 2, {0, 0, 0, 0}},
      {true, AuthorizationStatus::AuthorizedAlways, false, 2, {0, 0, 0, 0}},
      {true, AuthorizationStatus::AuthorizedAlways, true, 0, {1, 0, 0, 0}},
      {true, AuthorizationStatus::AuthorizedAlways, true, 1, {0, 1, 0, 0}},
      {true, AuthorizationStatus::AuthorizedWhenInUse, true, 2, {0, 0, 1, 0}},
      {true, AuthorizationStatus::AuthorizedAlways, true, 3, {0, 0, 0, 1}},
      {true, AuthorizationStatus::AuthorizedAlways, true, 7, {1, 0, 0, 0}},
      {true, AuthorizationStatus::AuthorizedAlways, true, std::nullopt, {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tracking << " " << static_cast<int>(c.status) << " "
                                      << c.servicesOn << " " << c.storedMode.value_or(-1));
    // The same doubles serve every case, so their counts are cleared first.
    passive->starts = active->starts = reactive->starts = 0;
    custom->starts.clear();
    SharedUtil::setDefaultBoolean(c.tracking, kIsLocationTracking);
    service->setAuthorization(c.status);
    service->setLocationServicesEnabled(c.servicesOn);
    if (c.storedMode) {
      SharedUtil::setDefaultInteger(*c.storedMode, kTrackingOption);
    } else {
      SharedUtil::removeKey(kTrackingOption);
    }
    // The starts are checked before the loop runs, so the start happens within this call itself.
    TrackingState::trackingState();
    EXPECT_EQ(starts(), c.starts);
    // Nothing it reads is changed.
    EXPECT_EQ(SharedUtil::getDefaultBoolean(kIsLocationTracking), c.tracking);
    // integer() gives nullopt for the removed key, which matches the case without a stored mode.
    EXPECT_EQ(SharedUtil::userDefaultValue()->integer(kTrackingOption), c.storedMode);
    // Drains any queued work so that it cannot count toward the next case.
    loop->runUntilIdle();
  }
}

TEST_F(SavedModeRestartTest, CustomStartsAgainWithTheStoredOptionsEvenWithTheFlagOff) {
  auto saved = std::make_shared<TarvolinTrackingCustomMethods>();
  saved->updateInterval = 45;
  // Changing the interval after the save shows whether the restart uses the stored values or the
  // caller's live object.
  OrvaneCustomTracking::saveCustomOptions(saved);
  saved->updateInterval = 5;  // a later change the store never saw
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);

  // The shadow's restart asks for neither the flag nor permission.
  SharedUtil::setDefaultBoolean(false, kIsLocationTracking);
  service->setAuthorization(AuthorizationStatus::Denied);
  // This restart ignores the flag and the denied permission, and it leaves the flag off.
  TrackingState::startSavedModeTracker();
  ASSERT_EQ(custom->starts.size(), 1u);
  ASSERT_TRUE(custom->starts[0]);
  // The restart hands over a new object built from the store, holding 45 rather than the later 5.
  EXPECT_NE(custom->starts[0], saved);
  EXPECT_EQ(custom->starts[0]->updateInterval.get(), 45);
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
}

/// Keeps what the coordinator found when it was asked to apply the setting.
class RecordingCoordinator final : public OrvaneManager {
 public:
  // Captures the stored value and the latest log line at the moment the coordinator is asked,
  // which shows that saving and logging both happen before it applies the setting.
  void updateTrackingAsPerOfflineSettings() override {
    seen.push_back({SharedUtil::getDefaultBoolean(kOfflineTracking),
                    testing::logMessages().empty() ? "" : testing::logMessages().back()});
  }
  struct Seen {
    bool stored;
    std::string lastLog;
  };
  std::vector<Seen> seen;
};

TEST_F(SavedModeRestartTest, TheOfflineSettingIsStoredAndLoggedBeforeTheCoordinatorAppliesIt) {
  auto coordinator = std::make_shared<RecordingCoordinator>();
  OrvaneManager::setSharedForTesting(coordinator);
  OrvaneSettings settings;
  // Offline tracking reads as on before anything has been saved.
  EXPECT_TRUE(settings.offlineTracking());
  for (const bool enabled : {false, true}) {
    coordinator->seen.clear();
    // Each save reaches the coordinator exactly once; the expected log text has two spaces after
    // the colon.
    settings.saveofflineTrackingOption(enabled);
    EXPECT_EQ(settings.offlineTracking(), enabled);
    ASSERT_EQ(coordinator->seen.size(), 1u);
    EXPECT_EQ(coordinator->seen[0].stored, enabled);
    EXPECT_EQ(coordinator->seen[0].lastLog, std::string("Offline tracking setting changed to :  ") +
                                                (enabled ? "true" : "false"));
  }
  // The shared coordinator is reset so that the recording double does not outlive this test.
  OrvaneManager::setSharedForTesting(nullptr);
}

}  // namespace
}  // namespace tarvolin
