#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "tracking/OrvaneRequestLocation.hpp"
#include "tracking/PermissionCheck.hpp"
#include "tracking/TimeBasedLocationManager.hpp"
#include "tracking/TrackingFixture.hpp"
#include "tracking/TrackingFlag.hpp"

namespace tarvolin {
namespace {

using platform::AuthorizationStatus;
using platform::SimulatedLocationService;

class LocationPermissionTest : public testing::TrackingFixture {
 protected:
  void installService() {
    service = std::make_shared<SimulatedLocationService>();
    platform::Environment::current().setLocationService(service);
  }

  // The stored permission status; absent when nothing (or no integer) is stored.
  static std::optional<std::int64_t> storedStatus() {
    auto value = SharedUtil::userDefaultValue()->value(klocationPermissionStatus);
    return value ? value->integer() : std::nullopt;
  }
};

// How the tracking flag came to stand before the request's status arrives.
enum class Flag {
  Never,               // nothing stored: tracking never started nor stopped
  On,                  // tracking
  Stopped,             // off by a stop
  Refused,             // off because a tracker heard access refused
  RefusedThenStopped,  // a stop after the refusal
  StoppedThenRefused,  // a refusal heard after the stop
  PlainOff,            // off as an earlier version stored it, with no word on why
};
const char* const kFlagNames[] = {
    "never",    "on", "stopped", "refused", "refused, then stopped", "stopped, then refused",
    "plain off"};

// Only a grant turns tracking on, and only where no stop turned it off: the flag absent, or off
// because access was refused. A stop's off, and an off stored without saying why, stay.
TEST_F(LocationPermissionTest, EveryStatusIsLoggedAndStoredAndOnlyAGrantTurnsTrackingOn) {
  struct Case {
    AuthorizationStatus status;
    Flag before;
    bool trackingAfter;
  };
  const Case cases[] = {
      {AuthorizationStatus::NotDetermined, Flag::Never, false},
      {AuthorizationStatus::Restricted, Flag::Never, false},
      {AuthorizationStatus::Denied, Flag::Never, false},
      {AuthorizationStatus::AuthorizedAlways, Flag::Never, true},
      {AuthorizationStatus::AuthorizedWhenInUse, Flag::Never, true},
      {AuthorizationStatus::AuthorizedAlways, Flag::Stopped, false},
      {AuthorizationStatus::AuthorizedWhenInUse, Flag::Stopped, false},
      {AuthorizationStatus::AuthorizedAlways, Flag::Refused, true},
      {AuthorizationStatus::AuthorizedWhenInUse, Flag::Refused, true},
      {AuthorizationStatus::Denied, Flag::Refused, false},
      {AuthorizationStatus::AuthorizedAlways, Flag::RefusedThenStopped, false},
      {AuthorizationStatus::AuthorizedAlways, Flag::StoppedThenRefused, false},
      {AuthorizationStatus::AuthorizedAlways, Flag::PlainOff, false},
      {AuthorizationStatus::AuthorizedAlways, Flag::On, true},
      {AuthorizationStatus::Denied, Flag::On, true},  // a refusal does not clear the flag either
  };
  const auto refuse = [] {
    TimeBasedLocationManager::permissionChanged(AuthorizationStatus::Denied, std::nullopt);
  };
  for (const auto& [status, before, trackingAfter] : cases) {
    const int raw = static_cast<int>(status);
    SCOPED_TRACE(std::to_string(raw) + " after " + kFlagNames[static_cast<int>(before)]);
    installService();
    service->setAuthorization(status);
    SharedUtil::removeKey(klocationPermissionStatus);
    SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
    switch (before) {
      case Flag::Never:
        SharedUtil::removeKey(kIsLocationTracking);
        break;
      case Flag::On:
        break;
      case Flag::Stopped:
        TrackingFlag::stop();
        break;
      case Flag::Refused:
        refuse();
        break;
      case Flag::RefusedThenStopped:
        refuse();
        TrackingFlag::stop();
        break;
      case Flag::StoppedThenRefused:
        TrackingFlag::stop();
        refuse();
        break;
      case Flag::PlainOff:
        SharedUtil::removeKey(kLocationTrackingOffByRefusal);
        SharedUtil::setDefaultBoolean(false, kIsLocationTracking);
        break;
    }
    ASSERT_EQ(SharedUtil::getDefaultBoolean(kIsLocationTracking), before == Flag::On);

    // The new manager reports the current status once, later, on the main queue.
    OrvaneRequestLocation request;
    const auto manager = request.locationManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->delegate(), &request);
    EXPECT_EQ(storedStatus(), std::nullopt);
    loop->runUntilIdle();

    const bool granted = raw == 3 || raw == 4;
    EXPECT_EQ(storedStatus(), raw);
    EXPECT_EQ(SharedUtil::getDefaultBoolean(kIsLocationTracking), trackingAfter);
    EXPECT_EQ(testing::logMessages().back(), "Request location permission:" + std::to_string(raw));
    // A grant lets the manager go; any other status keeps listening on it.
    EXPECT_EQ(request.locationManager(), granted ? nullptr : manager);
    EXPECT_EQ(manager->delegate(), granted ? nullptr : &request);
  }
}

TEST_F(LocationPermissionTest, RequestAsksWhenInUseAndListensUntilAGrant) {
  using Request = SimulatedLocationService::AuthorizationRequest;
  service->answerAuthorizationRequestsWith(AuthorizationStatus::Denied);

  // An instance of the test's own: the process's one keeps what an earlier test left it.
  OrvaneRequestLocation request;
  loop->runUntilIdle();
  EXPECT_EQ(storedStatus(), 0);
  auto first = request.locationManager();
  ASSERT_TRUE(first);

  // The user refuses: stored and logged, the flag stays off, the manager keeps listening.
  request.requestLocation();
  EXPECT_EQ(service->authorizationRequests(), std::vector<Request>{Request::WhenInUse});
  EXPECT_EQ(storedStatus(), 0);  // answered later, never inside the request
  loop->runUntilIdle();
  EXPECT_EQ(storedStatus(), 2);
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
  EXPECT_EQ(request.locationManager(), first);

  // Later the user allows it in the system settings: the change is still heard.
  service->setAuthorization(AuthorizationStatus::AuthorizedWhenInUse);
  loop->runUntilIdle();
  EXPECT_EQ(storedStatus(), 4);
  EXPECT_TRUE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
  EXPECT_EQ(request.locationManager(), nullptr);
  EXPECT_EQ(first->delegate(), nullptr);
  first.reset();
  EXPECT_TRUE(service->managers().empty());

  // A new request makes a new manager and asks again; its report of the grant releases it.
  SharedUtil::removeKey(kIsLocationTracking);
  request.requestLocation();
  EXPECT_EQ(service->authorizationRequests().size(), 2u);
  EXPECT_EQ(service->managers().size(), 1u);
  loop->runUntilIdle();
  EXPECT_TRUE(service->managers().empty());
  EXPECT_TRUE(SharedUtil::getDefaultBoolean(kIsLocationTracking));

  EXPECT_EQ(
      testing::logMessages(),
      (std::vector<std::string>{"Request location permission:0", "Request location permission:2",
                                "Request location permission:4", "Request location permission:4"}));
  EXPECT_EQ(&OrvaneRequestLocation::shareInstance(), &OrvaneRequestLocation::shareInstance());
}

TEST_F(LocationPermissionTest, PermissionIsGrantedOnlyForAGrantWithServicesOn) {
  for (int raw = 0; raw <= 4; ++raw) {
    const auto status = static_cast<AuthorizationStatus>(raw);
    service->setAuthorization(status);
    for (bool servicesOn : {true, false}) {
      service->setLocationServicesEnabled(servicesOn);
      EXPECT_EQ(PermissionCheck::isLocationPermissionGranted(),
                servicesOn && (raw == 3 || raw == 4))
          << "status " << raw << ", services " << servicesOn;
    }
  }
  loop->runUntilIdle();
}

}  // namespace
}  // namespace tarvolin
