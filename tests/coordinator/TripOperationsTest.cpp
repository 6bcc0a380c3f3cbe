// The trip operations through the public class, on the library's own coordinator, trip store
// and single-fix requester, against the loopback backend: the guards of trips kept on the
// device, the checks of server trips, an offline trip's whole life up to its synchronisation,
// and the queries routed by trip id.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "coordinator/CoordinatorFixture.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "rest/OrvaneClient.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using nlohmann::json;
using Action = std::function<void(const std::string& tripId, Tarvolin::MessageHandler handler)>;

// These errors are compared as whole values with the outcomes, so the code and the exact text must
// match what the library answers, including the blank that ends the offline message.
const TarvolinError kOfflineOff("KX402", "Offline Tracking Disabled ");
const TarvolinError kNotStarted("KX413", "Trip not started");
const TarvolinError kEnded("KX414", "Trip already Ended.");

// The five actions as the host calls them.
const Action kStart = [](const std::string& id, Tarvolin::MessageHandler handler) {
  // Start alone takes a trip type, so it is wrapped in a lambda to fit the Action signature; the
  // other four actions bind their functions directly.
  Tarvolin::startTrip(id, "commute", std::move(handler));
};
const Action kStop = &Tarvolin::stopTrip;
const Action kPause = &Tarvolin::pauseTrip;
const Action kResume = &Tarvolin::resumeTrip;
const Action kForceEnd = &Tarvolin::forceEndTrip;

// The REST client as it is, noting each synchronisation once the trip store has had its answer.
class AnsweredSyncs final : public OrvaneClient {
 public:
  // The host's handler runs first and the push comes after it, so once answered grows, that reply
  // has already been handed on; a reply without a message is noted as "-".
  void syncTrip(const std::string& body, MessageHandler handler) override {
    OrvaneClient::syncTrip(body, [this, handler](std::optional<std::string> message,
                                                 std::optional<TarvolinError> error) {
      handler(message, error);
      answered.push(message.value_or("-"));
    });
  }
  // One entry for each reply from the backend; the synchronisation test counts these entries with
  // pumpUntil to know when a send has been answered.
  Inbox<std::string> answered;
};

// A host that notes, for each position it is handed, the state the watched device trip has at
// that moment: what tells a hand-off before the store's record from one after it.
class TripWatcher final : public RecordingDelegate {
 public:
  // The base delegate records the position first; the line noted here is the location's activity
  // plus one word for each flag set, e.g. activity "S" on a trip that is started, not paused and
  // not ended gives "S started".
  void didUpdateLocation(const TarvolinLocation& location) override {
    RecordingDelegate::didUpdateLocation(location);
    // Nothing is noted until a test names a trip, so seen only grows after watched is set.
    if (watched.empty()) return;
    // When the store has no such trip, only the activity is noted.
    const auto trip = TripStorageManager::shared().getTripDataLocal(watched);
    std::string state = location.activity();
    if (trip && trip->is_started()) state += " started";
    if (trip && trip->is_paused()) state += " paused";
    if (trip && trip->is_ended()) state += " ended";
    seen.add(state);
  }
  std::string watched;
  Journal seen;
};

class TripOperationsTest : public CoordinatorFixture {
 protected:
  // The states deviceTrip can build; PausedAndEnded and EndedUnstarted come from applying End
  // after Pause or without any Start.
  enum class State { Created, Started, Paused, Ended, PausedAndEnded, EndedUnstarted };

  // The base set-up and sign-in come before the defaults below, which point the user base URL at
  // the loopback backend and turn offline tracking on; cases that need offline tracking off change
  // it themselves.
  void SetUp() override {
    CoordinatorFixture::SetUp();
    signIn();
    SharedUtil::setDefaultString(backend.baseUrl(), KUserBaseUrl);
    SharedUtil::setDefaultBoolean(true, kOfflineTracking);
    SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
    Tarvolin::setDelegate(watcher);
    OrvaneClient::setSharedForTesting(client);
    // Defaults answer every request to the path unless a reply is queued with enqueue; the
    // synchronisation test queues one refusal ahead of the default "Success.".
    backend.setDefault("POST", "/v3/trips/",
                       Reply::json(200, R"({"code":200,"msg":"Trip updated"})"));
    backend.setDefault("POST", "/v3/trips/v2/sync/",
                       Reply::json(200, R"({"code":200,"msg":"Success."})"));
  }

  // The shared client is reset before the base teardown, so the client owned by this fixture is
  // not left installed.
  void TearDown() override {
    OrvaneClient::setSharedForTesting(nullptr);
    CoordinatorFixture::TearDown();
  }

  static TripStorageManager& store() { return TripStorageManager::shared(); }

  /// Makes a fix at the latitude the service's latest, the one the next action is stamped with.
  void fixAt(double latitude) {
    // Each fix is at longitude 13.4 and is stamped with the loop's current time; if the feed is
    // refused, the test stops here.
    ASSERT_TRUE(location->feed(Location({latitude, 13.4}, 30.0, 5.0, 3.0, loop->now())));
  }

  /// What the handler of a call got: at once (a refusal) or, after a fix at the latitude, once
  /// the main queue ran.
  Outcome outcomeOf(const std::function<void(Tarvolin::MessageHandler)>& call,
                    double latitude = 52.5) {
    // The fix is fed before the call, so an action that goes ahead finds it as the latest fix;
    // exactly one new outcome is expected after the loop has run.
    fixAt(latitude);
    const auto before = outcomes.size();
    call(messageHandler());
    loop->runUntilIdle();
    EXPECT_EQ(outcomes.size(), before + 1);
    // When nothing arrived, an empty Outcome is returned so the caller's comparison fails instead
    // of reading a stale entry.
    return outcomes.size() > before ? outcomes.items().back() : Outcome{};
  }

  /// A device trip put into the state through the trip store.
  void deviceTrip(const std::string& id, State state) {
    // Every transition goes through the store's trip() with a body built by
    // AppUtilis::tripParameter and one shared location stamped now, so no fix or network is needed
    // to set a state up.
    store().createTrip("L0", id);
    const auto at = std::make_shared<const Location>(LocationCoordinate2D{52.5, 13.4}, 30.0, 5.0,
                                                     3.0, loop->now());
    const auto apply = [&](Trip kind) {
      store().trip(json(AppUtilis::tripParameter(kind, id, "L1")), {}, at);
    };
    // Transitions are applied in the order a trip lives them, e.g. Paused is Start then Pause;
    // Created applies nothing after creation.
    switch (state) {
      case State::Created:
        break;
      case State::Started:
        apply(Trip::Start);
        break;
      case State::Paused:
        apply(Trip::Start);
        apply(Trip::Pause);
        break;
      case State::Ended:
        apply(Trip::Start);
        apply(Trip::End);
        break;
      case State::PausedAndEnded:
        apply(Trip::Start);
        apply(Trip::Pause);
        apply(Trip::End);
        break;
      // End without Start; the start case expects such a trip to be refused as ended, the same as
      // one that ran.
      case State::EndedUnstarted:
        apply(Trip::End);
        break;
    }
  }

  /// The trip requests the backend received, in order.
  std::vector<RecordedRequest> requestsTo(const std::string& path) const {
    // Paths are matched exactly, so "/v3/trips/" never picks up "/v3/trips/v2/sync/", and the
    // order is the order the backend recorded.
    std::vector<RecordedRequest> found;
    for (const auto& request : backend.requests().items()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  /// The device's trips as the host lists them, by id, with their sync status.
  std::map<std::string, std::string> listedOffline() {
    // The map is filled only inside the handler, so it holds entries only if activeTrips answered
    // before returning; a missing id or status is listed as "-".
    std::map<std::string, std::string> listed;
    Tarvolin::activeTrips(true, [&](std::optional<std::vector<TarvolinTrip>> trips,
                                    std::optional<TarvolinError> error) {
      EXPECT_EQ(error, std::nullopt);
      for (const auto& trip : trips.value_or(std::vector<TarvolinTrip>{})) {
        listed[trip.tripId.value_or("-")] = trip.syncStatus.value_or("-");
      }
    });
    return listed;
  }

  static bool setting(const char* key) { return SharedUtil::getDefaultBoolean(key); }

  // Both are made fresh for each test and installed in SetUp, the client as the shared REST client
  // and the watcher as the delegate.
  std::shared_ptr<TripWatcher> watcher = std::make_shared<TripWatcher>();
  std::shared_ptr<AnsweredSyncs> client = std::make_shared<AnsweredSyncs>();
};

TEST_F(TripOperationsTest, DeviceTripActionsAreGuardedByTheTripsStateAndTheOfflineSetting) {
  struct Case {
    const char* name;
    Action action;
    State state;
    bool offlineTracking;
    Outcome expected;  // a message: the action went ahead and the store answered
  };
  const auto done = [](const char* message) { return Outcome{message, std::nullopt}; };
  const auto refused = [](const TarvolinError& error) { return Outcome{std::nullopt, error}; };
  // Force end is the only action that goes ahead with offline tracking off; the repeated start,
  // pause and resume cases each have their own code and message.
  const std::vector<Case> cases = {
      {"start", kStart, State::Created, true, done("Trip started successfully")},
      {"start, offline tracking off", kStart, State::Created, false, refused(kOfflineOff)},
      {"start again", kStart, State::Started, true,
       refused(TarvolinError("KX413", "Trip already Started."))},
      {"start an ended trip", kStart, State::Ended, true, refused(kEnded)},
      {"start an ended trip never started", kStart, State::EndedUnstarted, true, refused(kEnded)},
      {"stop before the start", kStop, State::Created, true, refused(kNotStarted)},
      {"stop a paused trip", kStop, State::Paused, true, done("Trip ended successfully")},
      {"stop, offline tracking off", kStop, State::Started, false, refused(kOfflineOff)},
      {"stop again", kStop, State::Ended, true, refused(kEnded)},
      {"pause", kPause, State::Started, true, done("Trip paused successfully")},
      {"pause before the start", kPause, State::Created, true, refused(kNotStarted)},
      {"pause again", kPause, State::Paused, true,
       refused(TarvolinError("KX416", "Trip already Paused."))},
      {"pause a paused, ended trip", kPause, State::PausedAndEnded, true, refused(kEnded)},
      {"pause, offline tracking off", kPause, State::Started, false, refused(kOfflineOff)},
      {"resume", kResume, State::Paused, true, done("Trip resumed successfully")},
      {"resume a running trip", kResume, State::Started, true,
       refused(TarvolinError("KX416", "Trip already Resumed."))},
      {"resume an ended trip", kResume, State::Ended, true, refused(kEnded)},
      {"resume, offline tracking off", kResume, State::Paused, false, refused(kOfflineOff)},
      {"force end, offline tracking off", kForceEnd, State::Started, false,
       done("Trip ended successfully")},
      {"force end before the start", kForceEnd, State::Created, false, refused(kNotStarted)},
      {"force end again", kForceEnd, State::Ended, true, refused(kEnded)},
  };
  // The case counter gives each case its own trip id and its own fix latitude.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Quotes, blanks and percent signs are ids like any other.
    const std::string id = std::to_string(++n) + " it's 100%";
    // A new id for each case, e.g. "3 it's 100%", so trips left by earlier cases never meet a
    // later one.
    deviceTrip(id, c.state);
    // The setting changes only after deviceTrip, because the state is built through the store
    // whatever the setting is.
    SharedUtil::setDefaultBoolean(c.offlineTracking, kOfflineTracking);
    const auto before = outcomes.size();
    c.action(id, messageHandler());
    // A refusal answers at once; an action that goes ahead waits for its fix.
    EXPECT_EQ(outcomes.size(), before + (c.expected.error ? 1 : 0));
    // Each case feeds a fix at a new latitude, e.g. case 3 at 52.503.
    fixAt(52.5 + n / 1000.0);
    loop->runUntilIdle();
    // Exactly one outcome in all: a refused action must not answer a second time once the fix
    // arrives.
    ASSERT_EQ(outcomes.size(), before + 1);
    EXPECT_EQ(outcomes.items().back(), c.expected);
  }
  // No case reached the trip endpoint; device trip actions, refused or done, stay on the device.
  EXPECT_TRUE(requestsTo("/v3/trips/").empty());
}

TEST_F(TripOperationsTest, EveryActionChecksTheUserThenTheIdBeforeAnythingElse) {
  const std::vector<std::pair<const char*, Action>> actions = {{"start", kStart},
                                                               {"stop", kStop},
                                                               {"pause", kPause},
                                                               {"resume", kResume},
                                                               {"force end", kForceEnd}};
  // With the network off, the expected errors show that the user and id checks answer ahead of the
  // network check, which would otherwise answer KX500.
  network->setConnection(platform::ConnectionKind::Unavailable);
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    // The empty user gives "User not created" even though the id is empty too; the second call,
    // with "U1", reaches the id check.
    SharedUtil::setDefaultString("", kUserId);
    action("", messageHandler());
    SharedUtil::setDefaultString("U1", kUserId);
    action("", messageHandler());
    const auto items = outcomes.items();
    // No loop runs between the calls, so both answers came during the calls themselves.
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[items.size() - 2],
              (Outcome{std::nullopt, TarvolinError("KX402", "User not created")}));
    EXPECT_EQ(items.back(), (Outcome{std::nullopt, TarvolinError("KX402", "Data not found")}));
  }
}

TEST_F(TripOperationsTest, AServerTripActionIsRefusedWithoutNetworkOrPermissionBeforeAnyFix) {
  struct Case {
    const char* name;
    platform::ConnectionKind connection;
    platform::AuthorizationStatus authorization;
    TarvolinError error;
  };
  const Case cases[] = {
      {"no network", platform::ConnectionKind::Unavailable,
       platform::AuthorizationStatus::AuthorizedAlways, TarvolinError("KX500", "Network error")},
      // The server path refuses with KX500, not the fix requester's KX408.
      {"no permission", platform::ConnectionKind::Wifi, platform::AuthorizationStatus::Denied,
       TarvolinError("KX500", "Location services error or permissions not granted")},
  };
  // "S1" is not a device trip in this test, so every action takes the server path.
  const Action actions[] = {kStart, kStop, kPause, kResume, kForceEnd};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network->setConnection(c.connection);
    location->setAuthorization(c.authorization);
    for (const auto& action : actions) {
      const auto before = outcomes.size();
      action("S1", messageHandler());
      // The refusal arrives during the call itself, before any loop runs or any fix is asked for.
      ASSERT_EQ(outcomes.size(), before + 1);
      EXPECT_EQ(outcomes.items().back(), (Outcome{std::nullopt, c.error}));
    }
    loop->runUntilIdle();
    // After the loop has run, no location manager is updating, which shows that no refused action
    // requested a fix.
    for (const auto& manager : location->managers()) EXPECT_FALSE(manager.updatingLocation);
  }
  // Nothing reached the backend, and neither tracking flag was turned on.
  EXPECT_TRUE(requestsTo("/v3/trips/").empty());
  EXPECT_FALSE(setting(kIsLocationTracking));
  EXPECT_FALSE(setting(kTripLocationTracking));
}

TEST_F(TripOperationsTest, AnOfflineTripLivesOnTheDeviceUntilTheBackendAcceptsItsSync) {
  // Offline from creation onwards, so the trip is created, run and queued entirely on the device.
  network->setConnection(platform::ConnectionKind::Unavailable);
  std::optional<TarvolinCreateTrip> created;
  Tarvolin::createTrip(true, Tarvolin::TripCoordinate{{"origins", json::array()}},
                       [&](std::optional<TarvolinCreateTrip> trip, std::optional<TarvolinError> e) {
                         EXPECT_EQ(e, std::nullopt);
                         created = std::move(trip);
                       });
  ASSERT_TRUE(created && created->tripId);
  const std::string id = *created->tripId;
  // Only the length of the generated id is checked, not its content.
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(created->userId, "U1");
  EXPECT_FALSE(created->isStarted);
  // A new device trip is listed at once as "not_synced".
  EXPECT_EQ(listedOffline(), (std::map<std::string, std::string>{{id, "not_synced"}}));

  // Each action at a fix of its own, a minute after the one before. Pause and stop are handed to
  // the host before the store records them; the store hands start and resume on once recorded.
  watcher->watched = id;
  // Each action must answer with its own success message through outcomeOf.
  const std::vector<std::pair<Action, std::string>> actions = {
      {kStart, "Trip started successfully"},
      {kPause, "Trip paused successfully"},
      {kResume, "Trip resumed successfully"},
      {kStop, "Trip ended successfully"},
  };
  // Fixes go 52.51, 52.52, 52.53, 52.54; each 0.01 degree step of latitude is about 1.1 km, so
  // even one counted leg passes the 1000 m check below.
  double latitude = 52.50;
  for (const auto& [action, message] : actions) {
    SCOPED_TRACE(message);
    // Actions come at +60, +120, +180 and +240 seconds, so the counted time is (120-60)+(240-180)
    // = 120 s, with the minute from pause to resume left out.
    loop->advanceBy(60s);
    const auto before = watcher->seen.entries().size();
    latitude += 0.01;
    // The init-capture copies the structured binding into the lambda.
    EXPECT_EQ(outcomeOf([&, action = action](auto h) { action(id, std::move(h)); }, latitude),
              (Outcome{message, std::nullopt}));
    const auto seen = watcher->seen.entries();
    // Only the entries added since this action began are compared: two each time, both "S
    // started", whether the action reached the host before or after its record.
    EXPECT_EQ(Lines(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
              Lines(2, "S started"));
  }

  std::optional<TarvolinGetTrip> details;
  // The details of a device trip come from the store and reach the handler through the host call.
  Tarvolin::getTripDetails(id, [&](auto trip, auto error) {
    EXPECT_EQ(error, std::nullopt);
    details = std::move(trip);
  });
  ASSERT_TRUE(details);
  std::vector<std::string> events;
  for (const auto& event : details->events) events.push_back(event.eventType.value_or("-"));
  // The order of the detail events is not checked here, so they are sorted; the order is checked
  // in the sync body below.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (Lines{"tarvolin:trip:created", "tarvolin:trip:ended", "tarvolin:trip:paused",
                           "tarvolin:trip:resumed", "tarvolin:trip:started"}));
  EXPECT_TRUE(details->isStarted && details->isEnded && !details->isPaused);
  EXPECT_GT(details->distanceCovered.doubleValue(), 1000.0);
  EXPECT_DOUBLE_EQ(details->duration.doubleValue(), 120.0);  // the paused minute not counted

  // The summary must show the ended status, the same 120 s as a whole number, and a route that is
  // not empty.
  std::optional<TarvolinTripSummary> summary;
  Tarvolin::getTripSummary(id, [&](auto record, auto error) {
    EXPECT_EQ(error, std::nullopt);
    summary = std::move(record);
  });
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->tripStatus, "end");
  EXPECT_EQ(summary->duration.int64Value(), 120);
  EXPECT_FALSE(summary->route.empty());

  // Queued while offline, once.
  initialize();  // follows the network from here on
  // Lets the newly initialised coordinator settle while still offline before the syncs are asked
  // for.
  loop->runUntilIdle();
  // Offline, the first sync is only queued and answers "Sync initiated."; the second call for the
  // same id is refused because the id is already in the queue.
  Tarvolin::syncTrip(id, messageHandler());
  Tarvolin::syncTrip(id, messageHandler());
  auto items = outcomes.items();
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[items.size() - 2], (Outcome{"Sync initiated.", std::nullopt}));
  EXPECT_EQ(items.back(),
            (Outcome{std::nullopt, TarvolinError("KX402", "Trip id already in sync queue")}));
  // While queued, the trip is listed as "sync_initiated".
  EXPECT_EQ(listedOffline(), (std::map<std::string, std::string>{{id, "sync_initiated"}}));

  // The first Wi-Fi sends it; the backend refuses, and the trip stays queued for the next one.
  backend.enqueue(
      "POST", "/v3/trips/v2/sync/",
      Reply::json(200, R"({"code":409,"msg":"Conflict","error":{"ErrorCode":"KX409"}})"));
  // Going on Wi-Fi sends the queued sync, which takes the queued 409 reply instead of the default.
  network->setConnection(platform::ConnectionKind::Wifi);
  ASSERT_TRUE(pumpUntil([&] { return client->answered.size() == 1; }));
  // A refused send leaves the trip on the device, now listed as "sync_in_progress".
  EXPECT_EQ(listedOffline(), (std::map<std::string, std::string>{{id, "sync_in_progress"}}));

  // Dropping the network and coming back gives the next Wi-Fi connection, which sends the sync
  // again and gets the default "Success.".
  network->setConnection(platform::ConnectionKind::Unavailable);
  loop->runUntilIdle();
  network->setConnection(platform::ConnectionKind::Wifi);
  ASSERT_TRUE(pumpUntil([&] { return client->answered.size() == 2; }));
  // Once accepted, the trip is no longer listed.
  EXPECT_TRUE(listedOffline().empty());

  const auto syncs = requestsTo("/v3/trips/v2/sync/");
  ASSERT_EQ(syncs.size(), 2u);
  // The resend carries the same body, with the events in the order they happened.
  EXPECT_EQ(syncs[0].body, syncs[1].body);
  const json body = json::parse(syncs[1].body);
  EXPECT_EQ(body.at("trip_id"), id);
  Lines sent;
  for (const auto& event : body.at("events")) sent.push_back(event.at("event_type"));
  EXPECT_EQ(sent, (Lines{"tarvolin:trip:created", "tarvolin:trip:started", "tarvolin:trip:paused",
                         "tarvolin:trip:resumed", "tarvolin:trip:ended"}));
  // After a sync is accepted, the store no longer knows the trip as started or as a device trip.
  EXPECT_FALSE(store().checkIfTripStarted(id));
  EXPECT_FALSE(store().checkIfLocalTrip(id));
}

TEST_F(TripOperationsTest, ASyncIsRefusedUntilTheTripIsADeviceTripThatEndedAndIsNotQueued) {
  // Three device trips: only "ended" can be synchronised; the other two stay behind to show which
  // refusals leave a trip untouched.
  deviceTrip("created", State::Created);
  deviceTrip("running", State::Started);
  deviceTrip("ended", State::Ended);
  struct Case {
    const char* name;
    std::string id;
    bool user, offlineTracking;
    Outcome expected;
  };
  const auto refused = [](const char* message) {
    return Outcome{std::nullopt, TarvolinError("KX402", message)};
  };
  const Case cases[] = {
      {"no user", "ended", false, true, refused("User not created")},
      {"offline tracking off", "ended", true, false, refused("Offline Tracking Disabled ")},
      {"a server trip", "S1", true, true, refused("Trip id does not exist")},
      {"never started", "created", true, true, refused("Trip not started or ended")},
      {"still running", "running", true, true, refused("Trip not started or ended")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case leaves the user set to "U1" and offline tracking on, which the sends after the
    // loop rely on.
    SharedUtil::setDefaultString(c.user ? "U1" : "", kUserId);
    SharedUtil::setDefaultBoolean(c.offlineTracking, kOfflineTracking);
    Tarvolin::syncTrip(c.id, messageHandler());
    // Read straight after the call with no loop run, so each refusal must answer during the call.
    EXPECT_EQ(outcomes.items().back(), c.expected);
  }
  // No refused sync reached the backend.
  EXPECT_TRUE(requestsTo("/v3/trips/v2/sync/").empty());

  // With network it is sent at once; a second sync while the first is in flight is refused.
  Tarvolin::syncTrip("ended", messageHandler());
  // Online, the first call sends at once and waits for the backend; the second, made while the
  // first is in flight, is refused straight away.
  Tarvolin::syncTrip("ended", messageHandler());
  EXPECT_EQ(outcomes.items().back(), refused("Trip id already in sync queue"));
  // Seven outcomes are expected: five refusals from the table, the in-flight refusal, and then the
  // backend's answer to the first call, so that first call answers only once the backend has
  // replied.
  ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == std::size(cases) + 2; }));
  EXPECT_EQ(outcomes.items().back(), (Outcome{"Success.", std::nullopt}));
  EXPECT_EQ(requestsTo("/v3/trips/v2/sync/").size(), 1u);
  // The synchronised trip is gone; the trips never started or still running stay listed as
  // "not_synced".
  EXPECT_EQ(listedOffline(), (std::map<std::string, std::string>{{"created", "not_synced"},
                                                                 {"running", "not_synced"}}));
}

// A write of the device's own store that fails is reported as that, never as a server's fault:
// a sync queued offline whose mark cannot be saved (a failure, not a sync initiated), and a
// device trip that cannot be created.
TEST_F(TripOperationsTest, AFailedWriteOfTheDeviceStoreSaysSo) {
  // The network goes off next, so a sync of this ended trip can only be queued, which marks it in
  // the device's store.
  deviceTrip("ended", State::Ended);
  network->setConnection(platform::ConnectionKind::Unavailable);
  const auto file =
      platform::Environment::current().sandbox()->documents() / CoreDataStack::kStoreFileName;
  // A second connection to the store file puts in place a trigger that aborts each UPDATE or
  // INSERT on TripsLocal; the old trigger is dropped first, so the INSERT trigger replaces the
  // UPDATE one, and the busy timeout waits up to 10 s for any lock held on the file.
  const auto refuse = [&](const std::string& what) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 10'000);
    const std::string sql = "DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE " + what +
                            " ON TripsLocal BEGIN SELECT RAISE(ABORT, 'x'); END";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  };
  const TarvolinError failed("KX500", "Could not save to the device's store");

  refuse("UPDATE");
  Tarvolin::syncTrip("ended", messageHandler());
  EXPECT_EQ(outcomes.items().back(), (Outcome{std::nullopt, failed}));
  // The refused mark leaves no sync status on the trip.
  EXPECT_FALSE(store().getSyncStatus("ended"));

  refuse("INSERT");
  std::optional<TarvolinError> created;
  Tarvolin::createTrip(true, std::nullopt,
                       [&](std::optional<TarvolinCreateTrip> trip, std::optional<TarvolinError> e) {
                         EXPECT_EQ(trip, std::nullopt);
                         created = std::move(e);
                       });
  EXPECT_EQ(created, failed);
  // The refused insert adds no trip, so "ended" is still the only one.
  EXPECT_EQ(store().getActivetripsWithoutQuery().size(), 1u);
}

TEST_F(TripOperationsTest, QueriesGoToTheStoreForDeviceTripsAndToTheBackendForOthers) {
  // Each server query gets a fixed reply whose ids are what the cases expect: S1 when listed,
  // fetched or summarised, and S2 when created.
  backend.setDefault("GET", "/v3/trips/active/v2/U1/",
                     Reply::json(200, R"({"code":200,"data":[{"id":"S1","is_deleted":false,)"
                                      R"("is_ended":false,"is_started":true}]})"));
  backend.setDefault("POST", "/v3/trips/v2/create/",
                     Reply::json(200, R"({"code":200,"data":[{"id":"S2","is_deleted":false,)"
                                      R"("is_ended":false,"is_started":false}]})"));
  backend.setDefault("GET", "/v3/trips/v2/get/S1/",
                     Reply::json(200, R"({"code":200,"data":[{"id":"S1","is_deleted":false,)"
                                      R"("is_ended":false,"is_started":true}]})"));
  backend.setDefault("GET", "/v3/trips/v2/summary/S1/",
                     Reply::json(200, R"({"code":200,"data":{"trip_id":"S1"}})"));
  deviceTrip("D1", State::Started);

  // Records in words: the trip ids, or the error.
  const auto words = [this](auto record, std::optional<TarvolinError> error) {
    std::string text;
    if constexpr (requires { record->front(); }) {
      for (const auto& trip : record.value_or(std::decay_t<decltype(*record)>{})) {
        text += trip.tripId.value_or("-") + ";";
      }
    } else if (record) {
      text = record->tripId.value_or("-");
    }
    outcomes.push({record ? std::optional<std::string>(text) : std::nullopt, std::move(error)});
  };
  struct Case {
    const char* name;
    platform::ConnectionKind connection;
    bool user;
    std::function<void()> call;
    Outcome expected;
  };
  const auto wifi = platform::ConnectionKind::Wifi;
  const auto none = platform::ConnectionKind::Unavailable;
  const TarvolinError noNetwork("KX500", "Network error");
  const TarvolinError noUser("KX402", "User not created");
  // Device trip queries need neither network nor user, e.g. the details of D1; server queries are
  // refused without network, and the server summary is refused without a user.
  const std::vector<Case> cases = {
      {"server trips", wifi, true, [&] { Tarvolin::activeTrips(false, words); }, {"S1;", {}}},
      {"server trips offline",
       none,
       true,
       [&] { Tarvolin::activeTrips(false, words); },
       {{}, noNetwork}},
      {"device trips offline",
       none,
       true,
       [&] { Tarvolin::activeTrips(true, words); },
       {"D1;", {}}},
      {"device trips without a user",
       none,
       false,
       [&] { Tarvolin::activeTrips(true, words); },
       {{}, noUser}},
      {"a server trip created",
       wifi,
       true,
       [&] {
         // The coordinate is sent as the body, and the user id is added to it, as checked after
         // the loop.
         Tarvolin::createTrip(false, Tarvolin::TripCoordinate{{"origins", 1}}, words);
       },
       {"S2", {}}},
      {"a server trip created offline",
       none,
       true,
       [&] { Tarvolin::createTrip(false, std::nullopt, words); },
       {{}, noNetwork}},
      {"a device trip created without a user",
       none,
       false,
       [&] { Tarvolin::createTrip(true, std::nullopt, words); },
       {{}, noUser}},
      {"server details", wifi, true, [&] { Tarvolin::getTripDetails("S1", words); }, {"S1", {}}},
      {"server details offline",
       none,
       true,
       [&] { Tarvolin::getTripDetails("S1", words); },
       {{}, noNetwork}},
      {"server details without an id",
       wifi,
       true,
       [&] { Tarvolin::getTripDetails("", words); },
       {{}, TarvolinError("KX402", "Data not found")}},
      {"device details without network or user",
       none,
       false,
       [&] { Tarvolin::getTripDetails("D1", words); },
       {"D1", {}}},
      {"server summary", wifi, true, [&] { Tarvolin::getTripSummary("S1", words); }, {"S1", {}}},
      {"server summary without a user",
       wifi,
       false,
       [&] { Tarvolin::getTripSummary("S1", words); },
       {{}, noUser}},
      {"device summary offline",
       none,
       true,
       [&] { Tarvolin::getTripSummary("D1", words); },
       {"D1", {}}},
      {"status of a device trip",
       none,
       false,
       [&] {
         Tarvolin::getTripStatus("D1", [&](auto status, auto error) {
           outcomes.push(
               {status ? std::optional<std::string>(status->tripId()) : std::nullopt, error});
         });
       },
       {"D1", {}}},
      {"status of a trip never started here",
       wifi,
       true,
       [&] {
         Tarvolin::getTripStatus("S1", [&](auto, auto error) {
           outcomes.push({std::nullopt, error});
         });
       },
       {{}, TarvolinError("KX402", "Trip not yet started")}},
      {"deleting a server trip",
       wifi,
       true,
       [&] { Tarvolin::deleteTrip("S1", messageHandler()); },
       {{}, TarvolinError("KX402", "Trip id does not exist")}},
  };
  // Each case sets the connection and user, then pumps until exactly one outcome arrives, which
  // fits answers given at once as well as those from the backend.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network->setConnection(c.connection);
    SharedUtil::setDefaultString(c.user ? "U1" : "", kUserId);
    const auto before = outcomes.size();
    c.call();
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == before + 1; }));
    EXPECT_EQ(outcomes.items().back(), c.expected);
  }
  // Only the online create reached the backend; the offline and device creates sent nothing.
  const auto created = requestsTo("/v3/trips/v2/create/");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(json::parse(created[0].body), (json{{"origins", 1}, {"user_id", "U1"}}));

  // A device trip is deleted with everything stored for it.
  Tarvolin::deleteTrip("D1", messageHandler());
  // Deleting a device trip answers at once, and the trip is neither listed nor started afterwards.
  EXPECT_EQ(outcomes.items().back(), (Outcome{"Trip deleted successfully", std::nullopt}));
  EXPECT_TRUE(listedOffline().empty());
  EXPECT_FALSE(store().checkIfTripStarted("D1"));
}

}  // namespace
}  // namespace tarvolin::testing
