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
#include "tracking/TrackingFixture.hpp"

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

// Only a grant turns tracking on, and only where it never ran: the flag absent. A stored flag,
// off after a stop or on while tracking, stays as it is.
TEST_F(LocationPermissionTest, EveryStatusIsLoggedAndStoredAndOnlyAGrantTurnsTrackingOn) {
  struct Case {
    AuthorizationStatus status;
    std::optional<bool> trackingBefore;  // absent: never tracked
    bool trackingAfter;
  };
  const Case cases[] = {
      {AuthorizationStatus::NotDetermined, std::nullopt, false},
      {AuthorizationStatus::Restricted, std::nullopt, false},
      {AuthorizationStatus::Denied, std::nullopt, false},
      {AuthorizationStatus::AuthorizedAlways, std::nullopt, true},
      {AuthorizationStatus::AuthorizedWhenInUse, std::nullopt, true},
      {AuthorizationStatus::AuthorizedAlways, false, false},  // after a stop
      {AuthorizationStatus::AuthorizedWhenInUse, false, false},
      {AuthorizationStatus::AuthorizedAlways, true, true},
      {AuthorizationStatus::Denied, true, true},  // a refusal does not clear the flag either
  };
  for (const auto& [status, trackingBefore, trackingAfter] : cases) {
    const int raw = static_cast<int>(status);
    SCOPED_TRACE(std::to_string(raw) + " after " +
                 (trackingBefore ? (*trackingBefore ? "on" : "off") : "none"));
    installService();
    service->setAuthorization(status);
    SharedUtil::removeKey(klocationPermissionStatus);
    if (trackingBefore) {
      SharedUtil::setDefaultBoolean(*trackingBefore, kIsLocationTracking);
    } else {
      SharedUtil::removeKey(kIsLocationTracking);
    }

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
