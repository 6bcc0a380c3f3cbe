/*
 * Tests BaseCLManager's one-shot requests against a simulated location service and main loop.
 * getCurrentLocation answers a handler, updateCurrentLocation uploads to the shared
 * LocationDataManager, and startTrip answers after a wait. Accuracy targets are compared in whole
 * metres, and each answer queues a stop on the loop. Answers records what each handler received.
 * The fixture installs a RecordingRouter as the shared manager, so uploads can be checked, and
 * settles the loop before each test starts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "platform/Environment.hpp"
#include "tracking/BaseCLManager.hpp"
#include "tracking/TrackingFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using platform::AuthorizationStatus;
using testing::fixAt;

using testing::kHere;
// Refused requests receive this exact error; refused() compares against it by equality.
const TarvolinError kPermissionError("KX408", "Location services error or permissions not granted");

/// Every answer one handler got, in order.
struct Answers {
  std::vector<std::pair<LocationPtr, std::optional<TarvolinError>>> calls;

  // Each call the requester makes appends one entry, in order, so tests can count the answers as
  // well as check them.
  BaseCLManager::FixHandler handler() {
    return [this](LocationPtr location, std::optional<TarvolinError> error) {
      calls.emplace_back(std::move(location), std::move(error));
    };
  }
  // True only for exactly one answer: the same fix pointer, with no error.
  bool answeredWith(const LocationPtr& fix) const {
    return calls.size() == 1 && calls[0].first == fix && !calls[0].second;
  }
  // True only for exactly one answer: a null location carrying kPermissionError.
  bool refused() const {
    return calls.size() == 1 && !calls[0].first && calls[0].second == kPermissionError;
  }
};

class SingleFixTest : public testing::TrackingFixture {
 protected:
  // Authorisation and the shared router are set before the requester is built. The loop is then
  // drained, so whatever construction queued has run before a test body starts.
  void SetUp() override {
    TrackingFixture::SetUp();
    service->setAuthorization(AuthorizationStatus::AuthorizedAlways);
    LocationDataManager::setSharedForTesting(router);
    requester = std::make_unique<BaseCLManager>();
    loop->runUntilIdle();
  }
  void TearDown() override {
    // The requester goes first, while the router is still installed; then the shared slot is
    // cleared for the next test.
    requester.reset();
    LocationDataManager::setSharedForTesting(nullptr);
  }

  /// Feeds a fix of that accuracy, stamped now, and runs what it causes; gives the fix.
  LocationPtr feed(double accuracy) {
    EXPECT_TRUE(service->feed(fixAt(kHere, accuracy, now())));
    // Reading the fix back from the service gives the same pointer the requester saw, so
    // answeredWith can compare by identity.
    auto fix = service->cachedLocation();
    loop->runUntilIdle();
    return fix;
  }

  platform::SimulatedLocationService::ManagerState managerState() const {
    // value() throws std::bad_optional_access if the service holds no state for this manager.
    return service->state(*requester->manager()).value();
  }

  /// The request is idle again: updates off, no delegate, target 100.
  void expectStopped() const {
    const auto state = managerState();
    EXPECT_FALSE(state.updatingLocation);
    EXPECT_EQ(state.delegate, nullptr);
    EXPECT_EQ(requester->lcoationAccuracy(), 100);
  }

  std::shared_ptr<testing::RecordingRouter> router = std::make_shared<testing::RecordingRouter>();
  std::unique_ptr<BaseCLManager> requester;
};

TEST_F(SingleFixTest, CurrentLocationIsAnsweredOnceThenTheUpdatesStopLater) {
  Answers replaced, current;
  // The second request replaces the first handler, which is never called.
  requester->getCurrentLocation(20, replaced.handler());
  requester->getCurrentLocation(20, current.handler());
  EXPECT_TRUE(managerState().updatingLocation);
  EXPECT_EQ(managerState().delegate, requester.get());

  // With a target of 20, 30 m is refused; 20.9 m is cut to 20 and accepted. The later 5 m fix
  // brings no second answer, and nothing is uploaded.
  feed(30);
  EXPECT_TRUE(current.calls.empty());
  const auto fix = feed(20.9);
  EXPECT_TRUE(current.answeredWith(fix));
  EXPECT_TRUE(replaced.calls.empty());
  expectStopped();
  feed(5);
  EXPECT_EQ(current.calls.size(), 1u);
  EXPECT_TRUE(router->calls.empty());
  const auto log = testing::logMessages();
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"Base location update:30.0", "Base location update:20.9"}));

  // The stop is queued even on the main queue: the updates run until it does.
  Answers later;
  requester->getCurrentLocation(20, later.handler());
  auto good = std::make_shared<const Location>(fixAt(kHere, 3, now()));
  // Called directly, the answer comes at once, but the updates keep running until the queued stop
  // is run by the loop.
  requester->didUpdateLocations(*requester->manager(), {good});
  EXPECT_TRUE(later.answeredWith(good));
  EXPECT_TRUE(managerState().updatingLocation);
  loop->runUntilIdle();
  expectStopped();
}

TEST_F(SingleFixTest, AccuracyIsCutToWholeMetresAndMustBeValid) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // With a target of 10, 10.9 and 0 pass. 11, negatives, NaN, infinity and 1e300 never answer.
  const std::pair<double, bool> cases[] = {
      {10.9, true}, {10, true},    {0, true},     {11, false},    {-0.5, false},
      {-1, false},  {kNaN, false}, {kInf, false}, {1e300, false},
  };
  for (const auto& [accuracy, accepted] : cases) {
    // Cleared for each case, so a fix from an earlier case cannot answer the new manager.
    service->setCachedLocation(nullptr);
    BaseCLManager single;
    Answers answers;
    single.getCurrentLocation(10, answers.handler());
    service->feed(fixAt(kHere, accuracy, now()));
    loop->runUntilIdle();
    EXPECT_EQ(answers.calls.size(), accepted ? 1u : 0u) << accuracy;
  }

  // Of several fixes the newest counts; of equally new ones the first.
  const auto t = now();
  const auto at = [](double accuracy, platform::Date time) {
    return std::make_shared<const Location>(fixAt(kHere, accuracy, time));
  };
  // The older fix is the most accurate, but first is newer and comes before second: 15 ≤ 20, so
  // first answers.
  const auto older = at(5, t - 1s), first = at(15, t), second = at(50, t);
  service->setCachedLocation(nullptr);
  Answers answers;
  requester->getCurrentLocation(20, answers.handler());
  requester->didUpdateLocations(*requester->manager(), {first, older, second});
  EXPECT_TRUE(answers.answeredWith(first));
  requester->getCurrentLocation(20, answers.handler());
  // Here the newest fix is second, at 50 m, above the target of 20. The older 5 m fix is not used,
  // so the count stays at 1.
  requester->didUpdateLocations(*requester->manager(), {second, older});
  EXPECT_EQ(answers.calls.size(), 1u);
  loop->runUntilIdle();
}

TEST_F(SingleFixTest, UpdatesAreUploadedAndImproveReplacesAPendingOne) {
  // 26 is refused and 25.5, cut to 25, is uploaded as a manual stationary position with speed 0
  // and no id or recorded time.
  requester->updateCurrentLocation(25);
  feed(26);
  EXPECT_TRUE(router->calls.empty());
  const auto fix = feed(25.5);
  ASSERT_EQ(router->calls.size(), 1u);
  const auto& stationary = router->calls[0];
  EXPECT_EQ(stationary.location, fix);
  EXPECT_EQ(stationary.activity, "S");
  EXPECT_TRUE(stationary.isManual);
  EXPECT_EQ(stationary.speed, 0);
  EXPECT_EQ(stationary.locationId, std::nullopt);
  EXPECT_EQ(stationary.recordedAt, std::nullopt);
  EXPECT_EQ(stationary.currentMotion, "S");  // written before the router is called
  expectStopped();

  service->setCachedLocation(nullptr);
  requester->updateCurrentLocation(10);
  // The improve call replaces the pending target of 10 with 50. The 40 m fix goes up as moving and
  // not manual, and kCurrentMotion becomes "M".
  requester->updateCurrentLocationImproveAccuracy(50);
  EXPECT_EQ(requester->lcoationAccuracy(), 50);
  const auto moving = feed(40);
  feed(5);
  ASSERT_EQ(router->calls.size(), 2u);  // the replaced request never uploads
  EXPECT_EQ(router->calls[1].location, moving);
  EXPECT_EQ(router->calls[1].activity, "M");
  EXPECT_FALSE(router->calls[1].isManual);
  EXPECT_EQ(router->calls[1].speed, 0);
  EXPECT_EQ(router->calls[1].currentMotion, "M");
  EXPECT_EQ(SharedUtil::getDefaultString(kCurrentMotion), "M");
  expectStopped();
}

TEST_F(SingleFixTest, TripStartTakesAnyValidFixAfterThreeSeconds) {
  Answers trip;
  // The start stamps kCurrentLocationTimer. At 1 s, 150 m is refused; 3.5 s in, the same accuracy
  // is taken. The stamp is removed once the trip is answered.
  requester->startTrip(trip.handler());
  EXPECT_EQ(SharedUtil::getDefaultDate(kCurrentLocationTimer), now());

  loop->advanceBy(1s);
  feed(150);
  loop->advanceBy(2500ms);
  feed(-1);  // an invalid fix is never taken, however long the wait
  EXPECT_TRUE(trip.calls.empty());
  const auto fix = feed(150);
  EXPECT_TRUE(trip.answeredWith(fix));
  EXPECT_FALSE(SharedUtil::userDefaultValue()->value(kCurrentLocationTimer));
  expectStopped();
}

TEST_F(SingleFixTest, RequestMadeBeforeTheStopRunsIsAnsweredToo) {
  // A trip asked for from inside the current location's handler.
  Answers current, trip;
  // This handler starts a trip before the stop queued by its own answer has run, so the updates
  // stay on with the requester as delegate.
  requester->getCurrentLocation(20, [&](LocationPtr location, std::optional<TarvolinError> error) {
    current.calls.emplace_back(location, error);
    service->setCachedLocation(nullptr);
    requester->startTrip(trip.handler());
  });
  const auto first = feed(10);
  EXPECT_TRUE(current.answeredWith(first));
  EXPECT_TRUE(managerState().updatingLocation);
  EXPECT_EQ(managerState().delegate, requester.get());
  const auto second = feed(15);
  EXPECT_TRUE(trip.answeredWith(second));
  expectStopped();

  // Requests pending together keep their own targets: an update does not cut off, or lower
  // the bar of, the current location.
  Answers precise;
  service->setCachedLocation(nullptr);
  requester->getCurrentLocation(20, precise.handler());
  requester->updateCurrentLocation(50);
  // 30 m meets the update's 50 and is uploaded once, but not precise's 20. 12 m later answers
  // precise without a second upload.
  const auto rough = feed(30);
  ASSERT_EQ(router->calls.size(), 1u);
  EXPECT_EQ(router->calls[0].location, rough);
  EXPECT_TRUE(precise.calls.empty());
  EXPECT_TRUE(managerState().updatingLocation);
  EXPECT_EQ(managerState().delegate, requester.get());
  const auto fine = feed(12);
  EXPECT_TRUE(precise.answeredWith(fine));
  EXPECT_EQ(router->calls.size(), 1u);
  expectStopped();
}

TEST_F(SingleFixTest, EveryWaitingTripIsAnsweredExactlyOnce) {
  Answers first, second;
  // Both trips get the same first fix; the second feed answers neither again.
  requester->startTrip(first.handler());
  requester->startTrip(second.handler());
  const auto fix = feed(10);
  feed(10);
  EXPECT_TRUE(first.answeredWith(fix));
  EXPECT_TRUE(second.answeredWith(fix));
  expectStopped();

  // A failure refuses every waiting trip; a current location waiting beside them goes on.
  Answers third, fourth, current;
  service->setCachedLocation(nullptr);
  requester->startTrip(third.handler());
  requester->startTrip(fourth.handler());
  requester->getCurrentLocation(20, current.handler());
  // A location-unknown failure refuses both trips with kPermissionError, while the current
  // location keeps waiting with the updates on.
  service->fail(platform::kLocationErrorLocationUnknown);
  loop->runUntilIdle();
  EXPECT_TRUE(third.refused());
  EXPECT_TRUE(fourth.refused());
  EXPECT_TRUE(current.calls.empty());
  EXPECT_TRUE(managerState().updatingLocation);
  const auto late = feed(10);
  EXPECT_TRUE(current.answeredWith(late));
  expectStopped();
}

TEST_F(SingleFixTest, DenialAnswersTheCurrentLocationAndDropsTheUpdate) {
  // Any other failure is only logged: the current location keeps waiting.
  Answers current;
  requester->getCurrentLocation(20, current.handler());
  service->fail(platform::kLocationErrorLocationUnknown, "no fix");
  loop->runUntilIdle();
  EXPECT_EQ(testing::logMessages().back(), "Base location failed:no fix");
  EXPECT_TRUE(current.calls.empty());
  EXPECT_TRUE(managerState().updatingLocation);

  Answers trip;
  requester->startTrip(trip.handler());
  requester->updateCurrentLocation(25);
  // Denial logs the error's description, refuses the current location and the trip, drops the
  // pending update, and turns off significant-change and visit monitoring.
  service->setAuthorization(AuthorizationStatus::Denied);
  loop->runUntilIdle();
  EXPECT_EQ(testing::logMessages().back(),
            "Base location failed:" +
                platform::LocationError::withCode(platform::kLocationErrorDenied).description);
  EXPECT_TRUE(current.refused());
  EXPECT_TRUE(trip.refused());
  const auto state = managerState();
  EXPECT_FALSE(state.monitoringSignificantChanges);
  EXPECT_FALSE(state.monitoringVisits);
  expectStopped();

  // Nothing is left to answer once the user allows it again.
  service->setAuthorization(AuthorizationStatus::AuthorizedAlways);
  // Once access is granted again, this fix answers nothing and uploads nothing.
  feed(5);
  EXPECT_EQ(current.calls.size(), 1u);
  EXPECT_EQ(trip.calls.size(), 1u);
  EXPECT_TRUE(router->calls.empty());
}

TEST_F(SingleFixTest, RequestFromAnotherThreadTakesEffectOnTheMainQueue) {
  Answers current;
  // Made on another thread, the request only starts the updates once the main loop runs.
  std::thread([&] { requester->getCurrentLocation(20, current.handler()); }).join();
  EXPECT_FALSE(managerState().updatingLocation);
  loop->runUntilIdle();
  EXPECT_TRUE(managerState().updatingLocation);
  const auto fix = feed(10);
  EXPECT_TRUE(current.answeredWith(fix));
}

}  // namespace
}  // namespace tarvolin
