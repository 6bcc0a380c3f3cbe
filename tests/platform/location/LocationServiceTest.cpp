#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "support/VirtualLoop.hpp"
#include "tarvolin/Location.hpp"

namespace tarvolin::platform {
namespace {

using namespace std::chrono_literals;

constexpr LocationCoordinate2D kHome{52.5200, 13.4050};

// A point the given metres north of home (one degree of latitude is about 111.25 km here).
LocationCoordinate2D north(double metres) {
  return {kHome.latitude + metres / 111'250.0, kHome.longitude};
}

Location fixAt(LocationCoordinate2D where, double accuracy = 5.0) {
  return Location(where, 30.0, accuracy, 10.0, Environment::current().clock()->now());
}

// Records every callback as a line, and whether one ever came while the test was still inside
// a call into the service.
class Recorder : public LocationManagerDelegate {
 public:
  void didUpdateLocations(LocationManager&, const std::vector<LocationPtr>& fixes) override {
    std::string line = "update";
    for (const auto& fix : fixes) {
      line += " " + std::to_string(
                        std::lround((fix->coordinate().latitude - kHome.latitude) * 111'250.0));
    }
    add(line);
  }
  void didVisit(LocationManager&, const Visit&) override { add("visit"); }
  void didEnterRegion(LocationManager&, const CircularRegion& r) override {
    add("enter " + r.identifier);
  }
  void didExitRegion(LocationManager&, const CircularRegion& r) override {
    add("exit " + r.identifier);
  }
  void didFailWithError(LocationManager&, const LocationError& e) override {
    add("fail " + std::to_string(e.code));
  }
  void didChangeAuthorization(LocationManager&, AuthorizationStatus s) override {
    add("auth " + std::to_string(static_cast<int>(s)));
  }

  std::vector<std::string> take() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;
  static inline bool insideCall = false;

 private:
  void add(std::string line) {
    EXPECT_FALSE(insideCall) << "callback made inline: " << line;
    lines.push_back(std::move(line));
  }
};

// Runs an action as a caller would, marking that any callback during it would be inline.
template <class F>
void call(F&& action) {
  Recorder::insideCall = true;
  action();
  Recorder::insideCall = false;
}

class SimulatedLocationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { loop = testing::installVirtualLoop(); }

  // A manager with its own recorder as delegate; the initial status report is drained.
  std::shared_ptr<LocationManager> listening(Recorder& recorder) {
    auto manager = service.makeManager();
    manager->setDelegate(&recorder);
    loop->runUntilIdle();
    recorder.take();
    return manager;
  }

  std::shared_ptr<testing::VirtualLoop> loop;
  SimulatedLocationService service;
};

TEST_F(SimulatedLocationServiceTest, SettingsReadBackAsSet) {
  auto manager = service.makeManager();
  EXPECT_EQ(manager->delegate(), nullptr);
  EXPECT_EQ(manager->desiredAccuracy(), kLocationAccuracyBest);
  EXPECT_EQ(manager->distanceFilter(), kDistanceFilterNone);
  EXPECT_TRUE(manager->pausesLocationUpdatesAutomatically());

  Recorder recorder;
  manager->setDelegate(&recorder);
  manager->setDesiredAccuracy(kLocationAccuracyKilometer);
  manager->setDistanceFilter(175.0);
  manager->setAllowsBackgroundLocationUpdates(true);
  manager->setPausesLocationUpdatesAutomatically(false);
  manager->setShowsBackgroundLocationIndicator(true);
  manager->setActivityType(ActivityType::Fitness);
  manager->startMonitoringVisits();

  EXPECT_EQ(manager->delegate(), &recorder);
  EXPECT_EQ(manager->desiredAccuracy(), kLocationAccuracyKilometer);
  EXPECT_EQ(manager->distanceFilter(), 175.0);
  EXPECT_TRUE(manager->allowsBackgroundLocationUpdates());
  EXPECT_FALSE(manager->pausesLocationUpdatesAutomatically());
  EXPECT_TRUE(manager->showsBackgroundLocationIndicator());
  EXPECT_EQ(manager->activityType(), ActivityType::Fitness);

  const auto state = service.state(*manager);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->delegate, &recorder);
  EXPECT_EQ(state->distanceFilter, 175.0);
  EXPECT_TRUE(state->monitoringVisits);
  EXPECT_FALSE(state->updatingLocation);
  EXPECT_EQ(service.managers().size(), 1u);

  // A delegate that goes away is forgotten; a released manager leaves the list.
  {
    Recorder shortLived;
    manager->setDelegate(&shortLived);
  }
  EXPECT_EQ(manager->delegate(), nullptr);
  manager.reset();
  EXPECT_TRUE(service.managers().empty());
  loop->runUntilIdle();  // the initial report finds nobody
}

TEST_F(SimulatedLocationServiceTest, FedFixReachesOnlyUpdatingManagersPastTheirFilter) {
  service.setAuthorization(AuthorizationStatus::AuthorizedAlways);
  Recorder everyFix, coarse, idle, deaf;
  auto a = listening(everyFix);
  auto b = listening(coarse);
  auto c = listening(idle);
  auto d = listening(deaf);
  a->startUpdatingLocation();
  b->setDistanceFilter(100.0);
  b->startUpdatingLocation();
  d->startUpdatingLocation();
  d->setDelegate(nullptr);

  // 50 m does not pass a 100 m filter; 120 m does, measured from the last fix b got.
  for (double metres : {0.0, 50.0, 120.0, 170.0, 260.0}) {
    call([&] { EXPECT_TRUE(service.feed(fixAt(north(metres)))); });
  }
  loop->runUntilIdle();
  EXPECT_EQ(everyFix.take(), (std::vector<std::string>{"update 0", "update 50", "update 120",
                                                       "update 170", "update 260"}));
  EXPECT_EQ(coarse.take(), (std::vector<std::string>{"update 0", "update 120", "update 260"}));
  EXPECT_TRUE(idle.take().empty());
  ASSERT_TRUE(c->location());
  EXPECT_EQ(std::lround((c->location()->coordinate().latitude - kHome.latitude) * 111'250.0), 260);

  // A batch arrives as one callback; a stopped manager gets nothing; a restarted one opens with
  // the latest fix and measures its filter from there.
  a->stopUpdatingLocation();
  b->stopUpdatingLocation();
  b->startUpdatingLocation();
  call([&] { service.feed({fixAt(north(270.0)), fixAt(north(280.0)), fixAt(north(370.0))}); });
  loop->runUntilIdle();
  EXPECT_TRUE(everyFix.take().empty());
  EXPECT_EQ(coarse.take(), (std::vector<std::string>{"update 260", "update 370"}));

  // An invalid coordinate is refused and feeds nothing.
  EXPECT_FALSE(service.feed({fixAt(north(500.0)), fixAt({91.0, 0.0})}));
  loop->runUntilIdle();
  EXPECT_TRUE(coarse.take().empty());
}

TEST_F(SimulatedLocationServiceTest, AuthorisationIsAnsweredLaterThroughTheCallback) {
  Recorder recorder;
  auto manager = service.makeManager();
  call([&] { manager->setDelegate(&recorder); });
  call([&] { manager->setDelegate(&recorder); });  // reported once per manager
  loop->runUntilIdle();
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"auth 0"});

  // Nothing reaches a manager before the grant, but the fix becomes the latest one.
  manager->startUpdatingLocation();
  service.feed(fixAt(north(10.0)));
  call([&] { manager->requestAlwaysAuthorization(); });
  loop->runUntilIdle();
  EXPECT_TRUE(recorder.take().empty());
  ASSERT_TRUE(manager->location());

  service.answerAuthorizationRequestsWith(AuthorizationStatus::AuthorizedWhenInUse);
  call([&] { manager->requestWhenInUseAuthorization(); });
  EXPECT_EQ(service.authorizationStatus(), AuthorizationStatus::NotDetermined);
  loop->runUntilIdle();
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"auth 4"});
  EXPECT_EQ(service.authorizationStatus(), AuthorizationStatus::AuthorizedWhenInUse);

  // Once decided, a request changes nothing; the user's later change reaches every listener.
  manager->requestAlwaysAuthorization();
  loop->runUntilIdle();
  EXPECT_TRUE(recorder.take().empty());
  EXPECT_EQ(service.authorizationRequests(),
            (std::vector<SimulatedLocationService::AuthorizationRequest>{
                SimulatedLocationService::AuthorizationRequest::Always,
                SimulatedLocationService::AuthorizationRequest::WhenInUse,
                SimulatedLocationService::AuthorizationRequest::Always}));
  call([&] { service.feed(fixAt(north(20.0))); });
  loop->runUntilIdle();
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"update 20"});
}

TEST_F(SimulatedLocationServiceTest, RefusalFailsActiveManagersWithCodeOne) {
  service.setAuthorization(AuthorizationStatus::AuthorizedAlways);
  Recorder updating, requesting, idle;
  auto a = listening(updating);
  auto b = listening(requesting);
  auto c = listening(idle);
  a->startUpdatingLocation();
  b->requestLocation();

  call([&] { service.setLocationServicesEnabled(false); });
  EXPECT_FALSE(service.locationServicesEnabled());
  EXPECT_EQ(service.authorizationStatus(), AuthorizationStatus::AuthorizedAlways);
  loop->runUntilIdle();
  EXPECT_EQ(updating.take(), std::vector<std::string>{"fail 1"});
  EXPECT_EQ(requesting.take(), std::vector<std::string>{"fail 1"});  // the request is withdrawn
  EXPECT_TRUE(idle.take().empty());
  EXPECT_FALSE(service.state(*b)->locationRequested);

  // A start or a request while refused fails at once (but later).
  call([&] { c->requestLocation(); });
  loop->runUntilIdle();
  EXPECT_EQ(idle.take(), std::vector<std::string>{"fail 1"});

  // Back on: the updating manager receives again; the withdrawn request stays answered.
  service.setLocationServicesEnabled(true);
  service.feed(fixAt(north(0.0)));
  loop->runUntilIdle();
  EXPECT_EQ(updating.take(), std::vector<std::string>{"update 0"});
  EXPECT_TRUE(requesting.take().empty());

  // A denial by the user: status to every listener, then the failure to the active one.
  service.setAuthorization(AuthorizationStatus::Denied);
  loop->runUntilIdle();
  EXPECT_EQ(updating.take(), (std::vector<std::string>{"auth 2", "fail 1"}));
  EXPECT_EQ(idle.take(), std::vector<std::string>{"auth 2"});

  // A failure raised by the simulation carries its code and description.
  service.setAuthorization(AuthorizationStatus::AuthorizedAlways);
  loop->runUntilIdle();
  updating.take();
  LocationError seen;
  struct Catch : LocationManagerDelegate {
    LocationError* into;
    void didFailWithError(LocationManager&, const LocationError& e) override { *into = e; }
  } catcher;
  catcher.into = &seen;
  a->setDelegate(&catcher);
  call([&] { service.fail(kLocationErrorLocationUnknown); });
  loop->runUntilIdle();
  EXPECT_EQ(seen.code, 0);
  EXPECT_FALSE(seen.description.empty());
  service.fail(7, "radio off");
  loop->runUntilIdle();
  EXPECT_EQ(seen, (LocationError{7, "radio off"}));
}

// A request gets exactly one answer: the fix the service has, the next fix, or after a while
// the failure "location unknown"; it never stays unanswered.
TEST_F(SimulatedLocationServiceTest, SingleRequestIsAnsweredOnce) {
  const auto timeout = SimulatedLocationService::kRequestTimeout;
  service.setAuthorization(AuthorizationStatus::AuthorizedWhenInUse);
  Recorder recorder;
  auto manager = listening(recorder);
  manager->setDistanceFilter(1000.0);

  // No fix known: the next one answers, whatever the filter, and only once.
  call([&] { manager->requestLocation(); });
  EXPECT_TRUE(service.state(*manager)->locationRequested);
  call([&] { service.feed(fixAt(north(5.0))); });
  service.feed(fixAt(north(6.0)));
  loop->runUntilIdle();
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"update 5"});
  EXPECT_FALSE(service.state(*manager)->locationRequested);
  EXPECT_EQ(loop->activeTimers(), 0u);  // the time-out went with the answer

  // A fix known: it answers at once (on the main queue).
  call([&] { manager->requestLocation(); });
  EXPECT_FALSE(service.state(*manager)->locationRequested);
  loop->runUntilIdle();
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"update 6"});

  // No fix in time: one failure, code 0, when the time-out passes.
  service.setCachedLocation(nullptr);
  call([&] { manager->requestLocation(); });
  loop->advanceBy(timeout - 1ms);
  EXPECT_TRUE(recorder.take().empty());
  loop->advanceBy(1ms);
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"fail 0"});
  EXPECT_FALSE(service.state(*manager)->locationRequested);

  // The same while the user has not decided yet: nothing can reach the manager.
  SimulatedLocationService undecided;
  Recorder waiting;
  auto asking = undecided.makeManager();
  asking->setDelegate(&waiting);
  asking->requestLocation();
  loop->advanceBy(timeout);
  EXPECT_EQ(waiting.take(), (std::vector<std::string>{"auth 0", "fail 0"}));

  // A failure answers a request too, and stopping the updates withdraws one; neither leaves a
  // time-out behind.
  manager->requestLocation();
  service.fail(kLocationErrorLocationUnknown);
  manager->requestLocation();
  manager->stopUpdatingLocation();
  EXPECT_EQ(loop->activeTimers(), 0u);
  loop->advanceBy(2 * timeout);
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"fail 0"});

  // A released manager takes its time-out with it.
  manager->requestLocation();
  manager.reset();
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(SimulatedLocationServiceTest, StartingUpdatesOpensWithTheLatestFix) {
  Recorder recorder;
  auto manager = listening(recorder);
  manager->setDistanceFilter(100.0);
  service.setCachedLocation(std::make_shared<const Location>(fixAt(north(10.0))));

  // Not before the grant.
  manager->startUpdatingLocation();
  loop->runUntilIdle();
  EXPECT_TRUE(recorder.take().empty());
  manager->stopUpdatingLocation();

  service.setAuthorization(AuthorizationStatus::AuthorizedAlways);
  call([&] { manager->startUpdatingLocation(); });
  EXPECT_TRUE(service.state(*manager)->updatingLocation);
  for (double metres : {60.0, 110.0}) service.feed(fixAt(north(metres)));
  loop->runUntilIdle();
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"auth 3", "update 10", "update 110"}));

  // Without a latest fix the run waits for the first one.
  manager->stopUpdatingLocation();
  service.setCachedLocation(nullptr);
  manager->startUpdatingLocation();
  loop->runUntilIdle();
  EXPECT_TRUE(recorder.take().empty());
  service.feed(fixAt(north(115.0)));
  loop->runUntilIdle();
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"update 115"});
}

// A receiver may hand over a fix whose coordinate is no place at all; such a fix reaches the
// managers that take every fix and answers requests, and leaves the service's state alone.
TEST_F(SimulatedLocationServiceTest, AnInvalidCoordinateCanBeFedUnchecked) {
  const Location invalid = fixAt(north(4'200'000.0));  // past the pole
  ASSERT_FALSE(LocationCoordinate2DIsValid(invalid.coordinate()));
  Recorder updating, requesting, significant;
  auto a = listening(updating);
  auto b = listening(requesting);
  auto c = listening(significant);
  a->setDistanceFilter(100.0);
  service.feedUnchecked(invalid);  // not authorised yet: nobody hears of it
  service.setAuthorization(AuthorizationStatus::AuthorizedAlways);
  loop->runUntilIdle();
  for (auto* recorder : {&updating, &requesting, &significant}) recorder->take();

  a->startUpdatingLocation();
  b->requestLocation();
  c->startMonitoringSignificantLocationChanges();
  call([&] { service.feedUnchecked(invalid); });
  loop->runUntilIdle();
  EXPECT_EQ(updating.take(), std::vector<std::string>{"update 4200000"});
  EXPECT_EQ(requesting.take(), std::vector<std::string>{"update 4200000"});
  EXPECT_TRUE(significant.take().empty());
  EXPECT_EQ(a->location(), nullptr);

  // The filter and the significant changes still measure from real fixes only.
  for (double metres : {0.0, 50.0}) service.feed(fixAt(north(metres)));
  loop->runUntilIdle();
  EXPECT_EQ(updating.take(), std::vector<std::string>{"update 0"});
  EXPECT_EQ(significant.take(), std::vector<std::string>{"update 0"});
}

TEST_F(SimulatedLocationServiceTest, SignificantChangesAfter500MetresAndVisits) {
  service.setAuthorization(AuthorizationStatus::AuthorizedAlways);
  Recorder significant, visits;
  auto a = listening(significant);
  auto b = listening(visits);
  a->startMonitoringSignificantLocationChanges();
  b->startMonitoringVisits();
  for (double metres : {0.0, 300.0, 499.0, 510.0, 900.0, 1020.0})
    service.feed(fixAt(north(metres)));
  call([&] {
    EXPECT_TRUE(service.feedVisit(Visit{north(1020.0), 20.0, std::nullopt, std::nullopt}));
  });
  EXPECT_FALSE(service.feedVisit(Visit{{0.0, 200.0}, 20.0, std::nullopt, std::nullopt}));
  loop->runUntilIdle();
  EXPECT_EQ(significant.take(),
            (std::vector<std::string>{"update 0", "update 510", "update 1020"}));
  EXPECT_EQ(visits.take(), std::vector<std::string>{"visit"});

  // A visit is where the device is now: it moves the latest fix; an invalid one moves nothing.
  service.feedVisit(Visit{north(1100.0), 35.0, std::nullopt, std::nullopt});
  service.feedVisit(Visit{{0.0, 200.0}, 20.0, std::nullopt, std::nullopt});
  ASSERT_TRUE(b->location());
  EXPECT_EQ(b->location()->coordinate(), north(1100.0));
  EXPECT_EQ(b->location()->horizontalAccuracy(), 35.0);
  EXPECT_EQ(b->location()->timestamp(), loop->now());
  loop->runUntilIdle();
  visits.take();

  a->stopMonitoringSignificantLocationChanges();
  b->stopMonitoringVisits();
  service.feed(fixAt(north(3000.0)));
  service.feedVisit(Visit{north(3000.0), 20.0, std::nullopt, std::nullopt});
  loop->runUntilIdle();
  EXPECT_TRUE(significant.take().empty());
  EXPECT_TRUE(visits.take().empty());
}

TEST_F(SimulatedLocationServiceTest, RegionExitFiresOnceWhenAFixLeavesIt) {
  service.setAuthorization(AuthorizationStatus::AuthorizedAlways);
  Recorder owner, other;
  auto a = listening(owner);
  auto b = listening(other);
  service.setCachedLocation(std::make_shared<const Location>(fixAt(kHome)));
  EXPECT_TRUE(a->startMonitoring({kHome, 100.0, "OrvaneSDKGeofence"}));
  CircularRegion exitOnly{kHome, 300.0, "host", false, true};
  EXPECT_TRUE(b->startMonitoring(exitOnly));

  // The regions belong to the application: every manager sees every one and its events.
  EXPECT_EQ(b->monitoredRegions().size(), 2u);
  for (double metres : {50.0, 150.0, 200.0, 350.0, 400.0, 250.0, 20.0}) {
    call([&] { service.feed(fixAt(north(metres))); });
  }
  loop->runUntilIdle();
  const std::vector<std::string> expected{"exit OrvaneSDKGeofence", "exit host",
                                          "enter OrvaneSDKGeofence"};
  EXPECT_EQ(owner.take(), expected);
  EXPECT_EQ(other.take(), expected);

  // A region replaces one of the same identifier and learns its side without an event; a
  // stopped region raises nothing.
  EXPECT_TRUE(b->startMonitoring({north(1000.0), 100.0, "OrvaneSDKGeofence"}));
  ASSERT_EQ(service.monitoredRegions().size(), 2u);
  EXPECT_EQ(service.monitoredRegions()[0].center, north(1000.0));
  a->stopMonitoring(exitOnly);
  service.feed(fixAt(north(1010.0)));
  service.feed(fixAt(north(1500.0)));
  loop->runUntilIdle();
  EXPECT_EQ(owner.take(),
            (std::vector<std::string>{"enter OrvaneSDKGeofence", "exit OrvaneSDKGeofence"}));
  EXPECT_EQ(service.monitoredRegions().size(), 1u);

  // Refused regions; no events while not authorised.
  EXPECT_FALSE(a->startMonitoring({{95.0, 0.0}, 100.0, "bad"}));
  EXPECT_FALSE(a->startMonitoring({kHome, -1.0, "bad"}));
  EXPECT_FALSE(a->startMonitoring({kHome, std::nan(""), "bad"}));
  service.setAuthorization(AuthorizationStatus::Denied);
  loop->runUntilIdle();
  owner.take();
  service.feed(fixAt(north(1000.0)));
  loop->runUntilIdle();
  EXPECT_TRUE(owner.take().empty());
}

TEST_F(SimulatedLocationServiceTest, CallbacksToReleasedManagersOrGoneDelegatesAreDropped) {
  service.setAuthorization(AuthorizationStatus::AuthorizedAlways);
  auto kept = std::make_unique<Recorder>();
  Recorder released;
  auto a = listening(*kept);
  auto b = listening(released);
  a->startUpdatingLocation();
  b->startUpdatingLocation();
  service.feed(fixAt(kHome));
  kept.reset();  // before the callback runs
  b.reset();
  loop->runUntilIdle();
  EXPECT_TRUE(released.take().empty());
  EXPECT_EQ(a->delegate(), nullptr);
}

TEST(LocationDistance, MatchesTheGeodesicWithinHalfAPercent) {
  struct Case {
    const char* name;
    LocationCoordinate2D from, to;
    double metres;  // reference geodesic on WGS 84
  };
  const Case cases[] = {
      {"one degree on the equator", {0, 0}, {0, 1}, 111'319.4908},
      {"across the 180th meridian", {0, 179.5}, {0, -179.5}, 111'319.4908},
      {"across the meridian up north", {65.0, 179.9}, {65.3, -179.6}, 40'852.5898},
      {"Svalbard", {78.22, 15.65}, {78.9, 11.93}, 112'007.6502},
      {"over the south pole", {-89.5, 0}, {-89.5, 180}, 111'693.9509},
      {"Sydney", {-33.87, 151.21}, {-34.42, 150.89}, 67'772.0986},
      {"a few metres in Berlin", {52.52, 13.405}, {52.5201, 13.4051}, 13.0347},
      {"eleven metres of latitude", {0, 0}, {0.0001, 0}, 11.0574},
      {"nearly antipodal", {0, 0}, {0.5, 179.7}, 19'944'127.4208},
  };
  const auto at = [](LocationCoordinate2D c) { return Location(c, 0, 5, 5, {}); };
  for (const auto& c : cases) {
    const double metres = at(c.to).distance(at(c.from));
    EXPECT_NEAR(metres, c.metres, c.metres * 0.005) << c.name;
    EXPECT_NEAR(at(c.from).distance(at(c.to)), metres, 1e-3) << c.name;  // symmetric
  }
  EXPECT_EQ(at({10, 20}).distance(at({10, 20})), 0.0);
  EXPECT_TRUE(std::isnan(at({10, 20}).distance(at({std::nan(""), 20}))));
  EXPECT_TRUE(std::isnan(at({10, 200}).distance(at({10, 20}))));
}

TEST(LocationServiceDefault, TheEnvironmentGivesTheSimulatedService) {
  Environment::current().setLocationService(nullptr);  // one of the environment's own making
  auto service = Environment::current().locationService();
  EXPECT_NE(std::dynamic_pointer_cast<SimulatedLocationService>(service), nullptr);
  EXPECT_EQ(service->authorizationStatus(), AuthorizationStatus::NotDetermined);
  EXPECT_TRUE(service->locationServicesEnabled());
}

}  // namespace
}  // namespace tarvolin::platform
