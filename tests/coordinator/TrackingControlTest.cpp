// Tracking control and tracking settings through the public class, on the simulated location
// service and a link that only notes what it is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coordinator/CoordinatorFixture.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SaveUtilis.hpp"
#include "messaging/AppUtilisMessaging.hpp"
#include "tarvolin/tarvolin.h"
#include "tracking/BaseCLManager.hpp"
#include "tracking/OrvaneActiveTracking.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/OrvanePassiveTracking.hpp"
#include "tracking/OrvaneReActiveTracking.hpp"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;
using platform::AuthorizationStatus;
using platform::ConnectionKind;

// A coordinator on which the host's word lands while the account shadow carries out a kept
// request: on a thread of the host's, just before the operation that carries it out.
class RacedCoordinator final : public OrvaneManager {
 public:
  // The three overridden operations at which the host's call can be made to land.
  enum class At { start, ownLocation, userLocation };

  // The host's word runs to completion before the base start proceeds, so the base sees whatever
  // the word changed.
  void startTracking(TarvolinTrackingMode mode, CustomOptions options) override {
    land(At::start);
    OrvaneManager::startTracking(mode, std::move(options));
  }
  void subscribeLocation() override {
    land(At::ownLocation);
    OrvaneManager::subscribeLocation();
  }
  void subscribeUserLocation(const std::string& userId) override {
    land(At::userLocation);
    OrvaneManager::subscribeUserLocation(userId);
  }

  // Reset on the first landing, so a later call to the same operation runs normally.
  std::optional<At> at;  // where the word lands, once
  std::function<void()> hostsWord;

 private:
  // The word runs on a new thread that is joined at once: it comes from another thread while this
  // operation waits in the middle.
  void land(At here) {
    if (at != here) return;
    at.reset();
    std::thread(hostsWord).join();
  }
};

class TrackingControlTest : public CoordinatorFixture {
 protected:
  // Location tracking is allowed by default, so a start is refused by the shadow only in cases
  // that clear it.
  void SetUp() override {
    CoordinatorFixture::SetUp();
    MQTTManager::setSharedForTesting(fakeLink);
    signIn();
    TokenManager::setLocationTrackingState(true);
  }

  /// Nothing tracked or subscribed, and no account shadow yet: as for a user just made.
  void beforeTheAccountShadow() {
    // Stops any running tracker and drains the loop before the keys are removed, so no late
    // callback writes a key back. Without kLocationTrackingState and kPubSubState, later starts
    // and subscriptions are kept until accountShadowApplied runs.
    Tarvolin::stopTracking();
    loop->runUntilIdle();
    for (const char* key :
         {kLocationTrackingState, kPubSubState, kTrackingOption, kIsLocationTracking,
          kLocationListenerSubscribe, kSaveUserSubscribe, kLocationUserSubscribe}) {
      SharedUtil::removeKey(key);
    }
  }

  std::shared_ptr<FakeLink> fakeLink = std::make_shared<FakeLink>(journal);
};

// The refusals come in order: user, then location services and permission, then the offline
// setting, then the account shadow. In "services off", being offline as well does not change the
// answer to KX408, which shows that services are checked before the network. An undecided or
// denied permission with services on is accepted.
TEST_F(TrackingControlTest, StartTrackingChecksUserServicesOfflineSettingAndShadowInThatOrder) {
  struct Case {
    const char* name;
    bool user, servicesOn;
    AuthorizationStatus authorization;
    bool offlineTracking, network, shadow;
    const char* printed;
    const char* code;  // of the refusal the host's onError hears
  };
  const auto always = AuthorizationStatus::AuthorizedAlways;
  const std::vector<Case> cases = {
      {"no user, nothing else either", false, false, always, false, false, false,
       "User not created", "KX402"},
      {"services off", true, false, always, false, false, false,
       "Location services error or permissions not granted", "KX408"},
      {"offline with offline tracking off", true, true, always, false, false, false,
       "Offline Tracking Disabled ", "KX402"},
      {"offline tracking on, the account's shadow forbids", true, true, always, true, false, false,
       "Location Tracking not enabled", "KX402"},
      {"online, the account's shadow forbids", true, true, always, false, true, false,
       "Location Tracking not enabled", "KX402"},
      // Accepted from here on.
      {"permission not decided yet", true, true, AuthorizationStatus::NotDetermined, false, true,
       true, "Tracking Started", nullptr},
      {"permission denied, services on", true, true, AuthorizationStatus::Denied, false, true, true,
       "Tracking Started", nullptr},
      {"offline with offline tracking on", true, true, always, true, false, true,
       "Tracking Started", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No tracker of an earlier case hears the changes below.
    Tarvolin::stopTracking();
    loop->runUntilIdle();
    // Cleared so that isStored below shows only what this case wrote.
    SharedUtil::removeKey(kIsLocationTracking);
    SharedUtil::removeKey(kTrackingOption);
    SharedUtil::setDefaultString(c.user ? "U1" : "", kUserId);
    location->setLocationServicesEnabled(c.servicesOn);
    location->setAuthorization(c.authorization);
    SharedUtil::setDefaultBoolean(c.offlineTracking, kOfflineTracking);
    network->setConnection(c.network ? ConnectionKind::Wifi : ConnectionKind::Unavailable);
    TokenManager::setLocationTrackingState(c.shadow);
    const auto printedBefore = console->lines().size();
    const auto errorsBefore = delegate->errors().size();

    Tarvolin::startTracking(TarvolinTrackingMode::active);
    loop->runUntilIdle();
    // A tracker that starts while access is denied also prints the service's failure.
    const auto lines = console->lines();
    // At least one line is required; only a refusal is expected to print exactly one, because an
    // accepted start with access denied also prints the service's failure.
    ASSERT_GT(lines.size(), printedBefore);
    EXPECT_EQ(lines[printedBefore], c.printed);
    // Acceptance is read from the first printed line, so the refusal text and the expected error
    // share one field.
    const bool accepted = std::string(c.printed) == "Tracking Started";
    if (!accepted) {
      EXPECT_EQ(lines.size(), printedBefore + 1);
    }
    const auto errors = delegate->errors();
    ASSERT_EQ(errors.size(), errorsBefore + (accepted ? 0 : 1));
    if (!accepted) {
      EXPECT_EQ(errors.back(), TarvolinError(c.code, c.printed));
    }
    EXPECT_EQ(isStored(kTrackingOption), accepted);
    EXPECT_EQ(running(OrvaneActiveTracking::shareInstance()), accepted);
    if (accepted) {
      // Active mode is stored as 2 and asks the location service for hundred-metre accuracy.
      EXPECT_EQ(SharedUtil::getDefaultInteger(kTrackingOption), 2);
      EXPECT_EQ(managerOf(OrvaneActiveTracking::shareInstance())->desiredAccuracy,
                platform::kLocationAccuracyHundredMeters);
    } else {
      // A refused start does not write the tracking flag at all.
      EXPECT_FALSE(isStored(kIsLocationTracking));
    }
  }
  EXPECT_TRUE(logged("Started Tracking with 2"));
}

// Requests made before the account shadow are kept without printing refusals. When the shadow
// arrives, each one is carried out or refused then. A forbidden tracking state gives one KX402. A
// forbidden pub/sub gives two, one for the own positions and one for the followed V2. V3 was
// unsubscribed before the shadow, so the link is only ever asked about V2.
TEST_F(TrackingControlTest, AStartAndSubscriptionsMadeBeforeTheAccountShadowWaitForIt) {
  struct Case {
    const char* name;
    bool tracking, pubSub;
  };
  const Case cases[] = {
      {"both allowed", true, true},
      {"tracking forbidden", false, true},
      {"pub/sub forbidden", true, false},
  };
  // Both listeners are on, so any refusal below comes from the shadow alone.
  TokenManager::setLocationListener(true);
  TokenManager::setEventListener(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    beforeTheAccountShadow();
    const auto errorsBefore = delegate->errors().size();

    // The later start replaces the earlier one; the unsubscribed user is dropped.
    Tarvolin::startTracking(TarvolinTrackingMode::passive);
    Tarvolin::startTracking(TarvolinTrackingMode::active);
    Tarvolin::subscribe(TarvolinSubscribe::location, "U1");
    Tarvolin::subscribe(TarvolinSubscribe::location, "V2");
    Tarvolin::subscribe(TarvolinSubscribe::location, "V3");
    Tarvolin::unsubscribe(TarvolinSubscribe::location, "V3");
    loop->runUntilIdle();
    EXPECT_TRUE(printed("Tracking starts once the account's settings have arrived"));
    EXPECT_TRUE(printed("Subscription waits for the account's settings"));
    EXPECT_FALSE(Tarvolin::isLocationTracking());
    EXPECT_FALSE(isStored(kTrackingOption));
    EXPECT_FALSE(SharedUtil::getDefaultBoolean(kLocationListenerSubscribe));
    EXPECT_EQ(delegate->errors().size(), errorsBefore);

    // Setting the shadow's values and then calling accountShadowApplied stands for the shadow
    // arriving.
    TokenManager::setLocationTrackingState(c.tracking);
    TokenManager::setPubSubState(c.pubSub);
    const auto journalBefore = journal->entries().size();
    OrvaneManager::sharedInstance().accountShadowApplied();
    loop->runUntilIdle();
    EXPECT_EQ(Tarvolin::isLocationTracking(), c.tracking);
    // Only the later active start runs; the passive one it replaced never starts.
    EXPECT_EQ(running(trackerOf(TarvolinTrackingMode::active)), c.tracking);
    EXPECT_FALSE(running(trackerOf(TarvolinTrackingMode::passive)));
    EXPECT_EQ(SharedUtil::getDefaultBoolean(kLocationListenerSubscribe), c.pubSub);
    const auto entries = journal->entries();
    EXPECT_EQ(Lines(entries.begin() + static_cast<long>(journalBefore), entries.end()),
              c.pubSub ? Lines{"subscribe users V2"} : Lines{});
    std::vector<TarvolinError> refusals;
    if (!c.tracking) refusals.emplace_back("KX402", "Location Tracking not enabled");
    if (!c.pubSub) {
      refusals.emplace_back("KX402", "Pub/Sub feature not enabled");
      refusals.emplace_back("KX402", "Pub/Sub feature not enabled");
    }
    const auto errors = delegate->errors();
    EXPECT_EQ(
        std::vector<TarvolinError>(errors.begin() + static_cast<long>(errorsBefore), errors.end()),
        refusals);

    // Carried out once: a later shadow finds nothing left.
    OrvaneManager::sharedInstance().accountShadowApplied();
    loop->runUntilIdle();
    EXPECT_EQ(delegate->errors().size(), errors.size());
    EXPECT_EQ(journal->entries().size(), entries.size());
  }
}

// A kept start is dropped when the host stops tracking, or when the stored user changes, before
// the shadow arrives; neither leads to an error.
TEST_F(TrackingControlTest, AKeptStartGoesWithTheHostsStopOrWithItsUser) {
  for (const bool hostStops : {true, false}) {
    SCOPED_TRACE(hostStops ? "the host stops" : "another user");
    // Without this key the start below is kept rather than carried out.
    SharedUtil::removeKey(kLocationTrackingState);
    SharedUtil::setDefaultString("U1", kUserId);
    Tarvolin::startTracking(TarvolinTrackingMode::active);
    if (hostStops) {
      Tarvolin::stopTracking();
    } else {
      SharedUtil::setDefaultString("U2", kUserId);
    }
    TokenManager::setLocationTrackingState(true);
    OrvaneManager::sharedInstance().accountShadowApplied();
    loop->runUntilIdle();
    EXPECT_FALSE(Tarvolin::isLocationTracking());
    EXPECT_FALSE(running(trackerOf(TarvolinTrackingMode::active)));
    EXPECT_TRUE(delegate->errors().empty());
  }
}

TEST_F(TrackingControlTest, TheHostsWordLandingWhileTheAccountShadowCarriesOutAKeptRequestHolds) {
  using At = RacedCoordinator::At;
  struct Case {
    const char* name;
    std::function<void()> kept;  // asked for before the account shadow
    At at;
    std::function<void()> hostsWord;
    std::optional<TarvolinTrackingMode> tracking;  // the mode running afterwards
  };
  const auto keptStart = [] { Tarvolin::startTracking(TarvolinTrackingMode::active); };
  const Case cases[] = {
      {"a stop", keptStart, At::start, [] { Tarvolin::stopTracking(); }, std::nullopt},
      {"a start of another mode", keptStart, At::start,
       [] { Tarvolin::startTracking(TarvolinTrackingMode::passive); },
       TarvolinTrackingMode::passive},
      {"an unsubscribe of its own positions",
       [] { Tarvolin::subscribe(TarvolinSubscribe::location, "U1"); }, At::ownLocation,
       [] { Tarvolin::unsubscribe(TarvolinSubscribe::location, "U1"); }, std::nullopt},
      {"an unsubscribe of a user's positions",
       [] { Tarvolin::subscribe(TarvolinSubscribe::location, "V2"); }, At::userLocation,
       [] { Tarvolin::unsubscribe(TarvolinSubscribe::location, "V2"); }, std::nullopt},
  };
  // Installed as the shared coordinator, so accountShadowApplied reaches the overrides that let
  // the word land.
  auto coordinator = std::make_shared<RacedCoordinator>();
  OrvaneManager::setSharedForTesting(coordinator);
  TokenManager::setLocationListener(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    beforeTheAccountShadow();
    c.kept();
    // Armed only after the kept request is made, so the word lands while the shadow carries it
    // out, not while it is being kept.
    coordinator->at = c.at;
    coordinator->hostsWord = c.hostsWord;
    TokenManager::setLocationTrackingState(true);
    TokenManager::setPubSubState(true);
    coordinator->accountShadowApplied();
    loop->runUntilIdle();
    // An empty `at` shows that the word actually ran inside the operation.
    EXPECT_FALSE(coordinator->at) << "the word never landed";

    // Tracking runs afterwards only when the case names a mode, and then only that mode's tracker
    // runs.
    EXPECT_EQ(Tarvolin::isLocationTracking(), c.tracking.has_value());
    for (const auto mode : {TarvolinTrackingMode::active, TarvolinTrackingMode::passive}) {
      EXPECT_EQ(running(trackerOf(mode)), c.tracking == mode) << static_cast<int>(mode);
    }
    // No stream the host unsubscribed is on.
    EXPECT_FALSE(SharedUtil::getDefaultBoolean(kLocationListenerSubscribe));
    EXPECT_TRUE(AppUtilis::getUserSubscribe().empty());
    EXPECT_FALSE(SharedUtil::getDefaultBoolean(kLocationUserSubscribe));
    EXPECT_TRUE(delegate->errors().empty());
  }
}

// A stop followed at once by a start leaves the new start running and stores its mode. This holds
// for the same or another mode, and whether both calls come from the main queue or from one other
// thread.
TEST_F(TrackingControlTest, AStopFollowedAtOnceByAStartKeepsTheNewStartRunning) {
  struct Case {
    const char* name;
    bool fromAnotherThread;
    TarvolinTrackingMode next;
  };
  const std::vector<Case> cases = {
      {"the same mode, on the main queue", false, TarvolinTrackingMode::active},
      {"another mode, on the main queue", false, TarvolinTrackingMode::passive},
      {"the same mode, from another thread", true, TarvolinTrackingMode::active},
      {"another mode, from another thread", true, TarvolinTrackingMode::reactive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tarvolin::startTracking(TarvolinTrackingMode::active);
    loop->runUntilIdle();
    ASSERT_TRUE(running(trackerOf(TarvolinTrackingMode::active)));

    const auto stopThenStart = [&] {
      Tarvolin::stopTracking();
      Tarvolin::startTracking(c.next);
    };
    if (c.fromAnotherThread) {
      // Both calls run on a single other thread, in order, before the loop is drained.
      std::thread(stopThenStart).join();
    } else {
      stopThenStart();
    }
    loop->runUntilIdle();
    EXPECT_TRUE(running(trackerOf(c.next)));
    EXPECT_EQ(running(trackerOf(TarvolinTrackingMode::active)),
              c.next == TarvolinTrackingMode::active);
    EXPECT_TRUE(Tarvolin::isLocationTracking());
    EXPECT_EQ(SaveUtilis::getTrackingOptions(), c.next);

    // A stop on its own stops what runs.
    Tarvolin::stopTracking();
    loop->runUntilIdle();
    EXPECT_FALSE(running(trackerOf(c.next)));
    EXPECT_FALSE(Tarvolin::isLocationTracking());
  }
}

TEST_F(TrackingControlTest, StopClearsTheFlagAndTheShadowsRestoreMarkerAtOnceAndMakesNoTracker) {
  SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  SharedUtil::setDefaultBoolean(true, kLocationTrackingUpdatedByShadow);
  // Called without draining the loop: the flag and the marker are already cleared when the call
  // returns.
  Tarvolin::stopTracking();
  EXPECT_EQ(console->lines(), Lines{"Tracking stopped"});
  EXPECT_FALSE(Tarvolin::isLocationTracking());
  EXPECT_FALSE(isStored(kLocationTrackingUpdatedByShadow));
  EXPECT_TRUE(logged("Tracking Stopped"));

  // Nothing ran in this process: the saved (passive) mode's tracker is not made just to be
  // stopped, since a new one would report the granted permission and set the flag again.
  loop->runUntilIdle();
  EXPECT_EQ(ReplaceableInstance<OrvanePassiveTracking>::process().existing(), nullptr);
  EXPECT_FALSE(Tarvolin::isLocationTracking());
  // No location manager was created at all by the stop.
  EXPECT_TRUE(location->managers().empty());
}

// Custom mode runs with the host's options when given; otherwise it uses the ones kept from the
// earlier start, such as the 42 m filter. A mode outside the four (9) is stored as custom (3) and
// logged under no mode 9.
TEST_F(TrackingControlTest, CustomModeKeepsTheHostsOptionsFirstAndRunsWithTheKeptOnesWithout) {
  auto options = std::make_shared<TarvolinTrackingCustomMethods>();
  options->distanceFilter = 42.0;
  options->desiredAccuracy = LocationAccuracy::kilometer;
  struct Step {
    const char* name;
    TarvolinTrackingMode mode;
    std::shared_ptr<TarvolinTrackingCustomMethods> options;
  };
  const std::vector<Step> steps = {
      {"the host's options", TarvolinTrackingMode::custom, options},
      {"no options", TarvolinTrackingMode::custom, nullptr},
      {"a mode outside the four, saved as custom", static_cast<TarvolinTrackingMode>(9), nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Tarvolin::startTracking(step.mode, step.options);
    loop->runUntilIdle();
    EXPECT_EQ(lastPrinted(), "Tracking Started");
    EXPECT_EQ(SharedUtil::getDefaultInteger(kTrackingOption), 3);
    EXPECT_EQ(OrvaneCustomTracking::getCustomOptions()->distanceFilter.get(), 42.0);
    const auto state = managerOf(OrvaneCustomTracking::sharedInstance());
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->updatingLocation);
    EXPECT_EQ(state->distanceFilter, 42.0);
    EXPECT_EQ(state->desiredAccuracy, platform::kLocationAccuracyKilometer);

    Tarvolin::stopTracking();
    loop->runUntilIdle();
    EXPECT_FALSE(running(OrvaneCustomTracking::sharedInstance()));
  }
  EXPECT_FALSE(logged("Started Tracking with 9"));
}

// An accuracy that is none of LocationAccuracy's six, from either door: tracking starts and asks
// the location service for a hundred metres, as for the fallback; the store keeps it as
// missing, which reads back as hundred metres too.
TEST_F(TrackingControlTest, ACustomAccuracyNoneOfTheSixTracksWithTheHundredMetreFallback) {
  // Casts any 64-bit value into the enum, producing values that match none of its named
  // accuracies.
  const auto withAccuracy = [](std::int64_t raw) {
    auto options = std::make_shared<TarvolinTrackingCustomMethods>();
    options->desiredAccuracy = static_cast<LocationAccuracy>(raw);
    return options;
  };
  struct Case {
    const char* name;
    std::function<void()> start;
  };
  // Mode 3 from C is custom, matching the value 3 stored for custom above; the options come as
  // JSON text.
  const Case cases[] = {
      {"6 from C++",
       [&] { Tarvolin::startTracking(TarvolinTrackingMode::custom, withAccuracy(6)); }},
      {"-1 from C++, tracking for the host only",
       [&] { Tarvolin::startSelfTracking(TarvolinTrackingMode::custom, withAccuracy(-1)); }},
      {"the largest from C++",
       [&] { Tarvolin::startTracking(TarvolinTrackingMode::custom, withAccuracy(INT64_MAX)); }},
      {"6 from C", [] { tarvolin_startTracking(3, R"({"desiredAccuracy":6})"); }},
      {"the largest from C, tracking for the host only",
       [] { tarvolin_startSelfTracking(3, R"({"desiredAccuracy":9223372036854775807})"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier start's accuracy, so that the one below is seen to replace it.
    OrvaneCustomTracking::setDescireAccuracy(LocationAccuracy::best);
    c.start();
    loop->runUntilIdle();
    EXPECT_EQ(lastPrinted(), "Tracking Started");
    const auto state = managerOf(OrvaneCustomTracking::sharedInstance());
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->updatingLocation);
    // Every out-of-range value, from 6 and -1 to the largest, reaches the location service as
    // hundred metres.
    EXPECT_EQ(state->desiredAccuracy, platform::kLocationAccuracyHundredMeters);
    EXPECT_EQ(OrvaneCustomTracking::getCustomOptions()->desiredAccuracy.get(),
              LocationAccuracy::hundredMeters);

    Tarvolin::stopTracking();
    loop->runUntilIdle();
    EXPECT_FALSE(running(OrvaneCustomTracking::sharedInstance()));
  }
  EXPECT_TRUE(delegate->errors().empty());
}

// The permission refusal KX408 wins over the missing-token refusal KX402. Each refusal answers the
// handler once, synchronously, with no fix. An accepted fix goes only to the handler: it is
// counted under KLocationCountSDK and never reaches the delegate's locations.
TEST_F(TrackingControlTest, CurrentLocationRefusesKX408BeforeKX402AndIsCountedNotRouted) {
  struct Refusal {
    const char* name;
    bool servicesOn;
    AuthorizationStatus authorization;
    bool token;
    TarvolinError error;
  };
  const TarvolinError permission("KX408", "Location services error or permissions not granted");
  const std::vector<Refusal> refusals = {
      {"services off, no token", false, AuthorizationStatus::AuthorizedAlways, false, permission},
      {"denied, no token", true, AuthorizationStatus::Denied, false, permission},
      {"no token", true, AuthorizationStatus::AuthorizedWhenInUse, false,
       TarvolinError("KX402", "Tarvolin SDK not initialized")},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    location->setLocationServicesEnabled(r.servicesOn);
    location->setAuthorization(r.authorization);
    if (r.token) {
      TokenManager::setSdkToken("sdk-old");
    } else {
      SharedUtil::removeSecureString(kSDKToken);
    }
    std::vector<std::pair<LocationPtr, std::optional<TarvolinError>>> answers;
    Tarvolin::getCurrentLocation(50, [&](LocationPtr fix, std::optional<TarvolinError> error) {
      answers.emplace_back(std::move(fix), std::move(error));
    });
    // Checked before any loop run, so a refusal must call the handler during getCurrentLocation
    // itself.
    ASSERT_EQ(answers.size(), 1u);  // at once
    EXPECT_EQ(answers[0].first, nullptr);
    EXPECT_EQ(answers[0].second, r.error);
  }

  location->setLocationServicesEnabled(true);
  location->setAuthorization(AuthorizationStatus::AuthorizedAlways);
  TokenManager::setSdkToken("sdk-old");
  // Each request replaces the one before; the target is floored at 10 m.
  for (const auto& [accuracy, target] :
       std::vector<std::pair<int, std::int64_t>>{{0, 10}, {5, 10}, {-3, 10}, {10, 10}, {11, 11}}) {
    Tarvolin::getCurrentLocation(accuracy, {});
    EXPECT_EQ(BaseCLManager::sharedInstance().lcoationAccuracy(), target) << accuracy;
  }
  EXPECT_TRUE(logged("Get Current location"));

  SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
  std::vector<LocationPtr> fixes;
  Tarvolin::getCurrentLocation(25, [&](LocationPtr fix, std::optional<TarvolinError> error) {
    EXPECT_FALSE(error);
    fixes.push_back(std::move(fix));
  });
  const Location fix({52.52, 13.405}, 34.0, 20.0, 3.0,
                     Location::Timestamp(std::chrono::seconds(1'767'225'600)));
  ASSERT_TRUE(location->feed(fix));
  loop->runUntilIdle();
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(*fixes[0], fix);
  EXPECT_EQ(SharedUtil::getDefaultInteger(KLocationCountSDK), 1);
  EXPECT_TRUE(delegate->locations().empty());
}

// Checks network, then location services, then user, each case passing one more. On success
// nothing is printed, the accuracy 3 is floored to 10, and the next fix goes to the delegate with
// activity "S".
TEST_F(TrackingControlTest, UpdateCurrentLocationChecksNetworkPermissionAndUserThenRoutesTheFix) {
  struct Case {
    const char* name;
    bool network, servicesOn, user;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"offline, no permission, no user", false, false, false, "Network error"},
      {"no permission, no user", true, false, false,
       "Location services error or permissions not granted"},
      {"no user", true, true, false, "User not created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network->setConnection(c.network ? ConnectionKind::Wifi : ConnectionKind::Unavailable);
    location->setLocationServicesEnabled(c.servicesOn);
    SharedUtil::setDefaultString(c.user ? "U1" : "", kUserId);
    Tarvolin::updateCurrentLocation(30);
    EXPECT_EQ(lastPrinted(), c.printed);
  }
  // No refused call logs the update.
  EXPECT_FALSE(logged("Update Current location"));

  SharedUtil::setDefaultString("U1", kUserId);
  SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
  const auto printedBefore = console->lines().size();
  Tarvolin::updateCurrentLocation(3);
  EXPECT_EQ(console->lines().size(), printedBefore);
  EXPECT_EQ(BaseCLManager::sharedInstance().lcoationAccuracy(), 10);
  EXPECT_TRUE(logged("Update Current location"));
  ASSERT_TRUE(location->feed(Location({52.52, 13.405}, 34.0, 8.0, 3.0,
                                      Location::Timestamp(std::chrono::seconds(1'767'225'600)))));
  loop->runUntilIdle();
  ASSERT_EQ(delegate->locations().size(), 1u);
  EXPECT_EQ(delegate->locations()[0].activity(), "S");
}

TEST_F(TrackingControlTest, SettingsAreStoredBehindTheirChecks) {
  Tarvolin::setTrackingInAppState(TarvolinTrackingState::background);
  // The background state is stored as 2.
  EXPECT_EQ(SharedUtil::getDefaultInteger(kUserAppState), 2);
  EXPECT_TRUE(logged("Location Tracking State    2"));

  // The accuracy filter needs a user, then an SDK token.
  struct Case {
    bool user, token;
    const char* printed;  // none: stored
  };
  // With no user or no token both enableAccuracyEngine and disableAccuracyEngine are refused,
  // printing twice and leaving the key unwritten; when accepted, disable writes an explicit false.
  for (const auto& c : std::vector<Case>{{false, false, "User not created"},
                                         {true, false, "Data not found"},
                                         {true, true, nullptr}}) {
    SCOPED_TRACE(std::to_string(c.user) + std::to_string(c.token));
    SharedUtil::setDefaultString(c.user ? "U1" : "", kUserId);
    if (c.token) {
      TokenManager::setSdkToken("sdk-old");
    } else {
      SharedUtil::removeSecureString(kSDKToken);
    }
    SharedUtil::removeKey(kAccuracyFilter);
    const auto printedBefore = console->lines().size();
    Tarvolin::enableAccuracyEngine();
    EXPECT_EQ(SharedUtil::getDefaultBoolean(kAccuracyFilter), c.printed == nullptr);
    Tarvolin::disableAccuracyEngine();
    EXPECT_EQ(isStored(kAccuracyFilter), c.printed == nullptr);
    EXPECT_FALSE(SharedUtil::getDefaultBoolean(kAccuracyFilter));
    EXPECT_EQ(console->lines().size(), printedBefore + (c.printed ? 2 : 0));
    if (c.printed) {
      EXPECT_EQ(lastPrinted(), c.printed);
    }
  }

  // Offline tracking needs a user; the setting is applied at once.
  SharedUtil::setDefaultBoolean(true, kOfflineTracking);
  SharedUtil::removeKey(kUserId);
  // Refused for want of a user, so the stored true stays.
  Tarvolin::offlineLocationTracking(false);
  EXPECT_EQ(lastPrinted(), "User not created");
  EXPECT_TRUE(SharedUtil::getDefaultBoolean(kOfflineTracking));
  SharedUtil::setDefaultString("U1", kUserId);
  network->setConnection(ConnectionKind::Unavailable);
  Tarvolin::offlineLocationTracking(false);
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kOfflineTracking));
  EXPECT_TRUE(logged("Offline tracking setting changed to :  false"));
  // Turning offline tracking off while offline stops tracking at once.
  EXPECT_EQ(lastPrinted(), "Tracking stopped");  // no network and offline tracking off

  EXPECT_TRUE(Tarvolin::isLocationEnabled());
  location->setAuthorization(AuthorizationStatus::Denied);
  EXPECT_FALSE(Tarvolin::isLocationEnabled());
  location->setAuthorization(AuthorizationStatus::NotDetermined);
  Tarvolin::requestLocation();
  loop->runUntilIdle();
  // An undecided permission leads to a single when-in-use request.
  EXPECT_EQ(location->authorizationRequests(),
            std::vector{platform::SimulatedLocationService::AuthorizationRequest::WhenInUse});
}

// publishSave stores only the fields it uses (here device_model) and the save and publisher
// selections. stopPublishing turns only the publisher flag off and keeps the fields. publishOnly
// with no options clears every field and selects publish-only with the publisher on.
TEST_F(TrackingControlTest, PublishingSelectsItsFieldsAndStoppingKeepsThem) {
  const auto fieldsOn = [] {
    Lines on;
    for (const char* key : kLocationPublishFieldKeys) {
      if (SharedUtil::getDefaultBoolean(key)) on.push_back(key);
    }
    return on;
  };
  const auto selection = [] {
    return std::vector<bool>{SharedUtil::getDefaultBoolean(kLocationPublishSave),
                             SharedUtil::getDefaultBoolean(kLocationPublishOnly),
                             SharedUtil::getDefaultBoolean(KLocationPublisher)};
  };
  TarvolinPublish options;
  options.device_model = true;
  options.speed = true;  // publish-and-save sends speed anyway and does not look at its flag
  options.meta_data = nlohmann::json{{"fleet", "north"}};
  Tarvolin::publishSave(options);
  EXPECT_EQ(fieldsOn(), Lines{kLocationPublishdevice_model});
  EXPECT_EQ(selection(), (std::vector<bool>{true, false, true}));
  // The meta data is stored as a one-entry dictionary.
  EXPECT_EQ(SharedUtil::getDefaultDictionary(kLocationPublishMeta_data).size(), 1u);
  EXPECT_TRUE(logged("Location publisher : true"));

  Tarvolin::stopPublishing();
  EXPECT_EQ(fieldsOn(), Lines{kLocationPublishdevice_model});
  EXPECT_EQ(selection(), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(logged("Location publisher : false"));

  Tarvolin::publishOnly(std::nullopt);
  EXPECT_EQ(fieldsOn(), Lines{});
  EXPECT_EQ(selection(), (std::vector<bool>{false, true, true}));
}

// Self tracking starts even with the shadow forbidding tracking. It turns the own-location stream
// on and the publisher off, and asks the link to disconnect only when it is connected. The stream
// stays on after stopSelfTracking.
TEST_F(TrackingControlTest, SelfTrackingGoesToTheHostOnlyAndDisconnectsOnlyAConnectedLink) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "link connected" : "link down");
    SharedUtil::setDefaultBoolean(true, KLocationPublisher);
    SharedUtil::removeKey(kLocationListenerSubscribe);
    TokenManager::setLocationTrackingState(false);  // self tracking has no checks
    fakeLink->connected = connected;
    const auto before = journal->entries().size();

    // Reactive mode is stored as 1, as the "start Self Tracking with 1" log line checked below
    // shows.
    Tarvolin::startSelfTracking(TarvolinTrackingMode::reactive, nullptr);
    loop->runUntilIdle();
    EXPECT_EQ(journal->entries().size() - before, connected ? 1u : 0u);
    if (connected) {
      EXPECT_EQ(journal->entries().back(), "disconnect");
    }
    EXPECT_TRUE(SharedUtil::getDefaultBoolean(kLocationListenerSubscribe));
    EXPECT_FALSE(SharedUtil::getDefaultBoolean(KLocationPublisher));
    EXPECT_EQ(lastPrinted(), "Tracking Started");
    EXPECT_EQ(SaveUtilis::getTrackingOptions(), TarvolinTrackingMode::reactive);
    EXPECT_TRUE(running(OrvaneReActiveTracking::shareInstance()));

    Tarvolin::stopSelfTracking();
    loop->runUntilIdle();
    EXPECT_EQ(lastPrinted(), "Tracking stopped");
    EXPECT_FALSE(running(OrvaneReActiveTracking::shareInstance()));
    EXPECT_TRUE(SharedUtil::getDefaultBoolean(kLocationListenerSubscribe));
  }
  EXPECT_TRUE(logged("start Self Tracking with 1"));
  EXPECT_TRUE(logged("Stopped SelfTracking"));
}

}  // namespace
}  // namespace tarvolin::testing
