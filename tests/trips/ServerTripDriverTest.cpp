// The actions of server trips: the tracking a trip owns, one fresh fix per action, and the same
// location id and time in the request the backend receives and in the position the router is
// handed, in the order each action needs.
#include <algorithm>
#include <sstream>

#include "foundation/SaveUtilis.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "rest/OrvaneClient.hpp"
#include "support/FakeReachability.hpp"
#include "tracking/BaseCLManager.hpp"
#include "tracking/OrvaneActiveTracking.hpp"
#include "trips/OrvaneTripManager.hpp"
#include "trips/TripBackendFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Journal;
using testing::Report;
using Entries = std::vector<std::string>;

/// The active tracker, telling the journal when it is started or stopped.
class RecordingActive final : public OrvaneActiveTracking {
 public:
  explicit RecordingActive(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void startTracking() override { journal_->add("active start"); }
  void stopTracking() override { journal_->add("active stop"); }

 private:
  std::shared_ptr<Journal> journal_;
};

/// The single-fix requester as it is, telling the journal of each trip request.
class RecordingFixes final : public BaseCLManager {
 public:
  explicit RecordingFixes(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void startTrip(FixHandler handler) override {
    journal_->add("fix requested");
    BaseCLManager::startTrip(std::move(handler));
  }

 private:
  std::shared_ptr<Journal> journal_;
};

/// The REST client as it is, telling the journal of each trip request with its body.
class RecordingClient final : public OrvaneClient {
 public:
  explicit RecordingClient(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void trip(const JsonDictionary& params, LocationPtr location,
            MessageHandler completion) override {
    journal_->add("request " + json(params).dump());
    OrvaneClient::trip(params, std::move(location), std::move(completion));
  }

 private:
  std::shared_ptr<Journal> journal_;
};

/// One journal entry told apart: a request with its body, or a hand-off with its id and time.
struct Step {
  std::string what;  // "request", "hand-off" or the entry as it is
  json body;
  std::string locationId, recordedAt, activity;
};

Step stepOf(const std::string& entry) {
  if (entry.starts_with("request ")) return {"request", json::parse(entry.substr(8)), "", "", ""};
  if (!entry.starts_with("sendDataServer ")) return {entry, json(), "", "", ""};
  // "sendDataServer <latitude> <activity> <tracked|manual> <speed> <location id> <time>"
  std::istringstream words(entry);
  std::string word, latitude, activity, kind, speed, locationId, time;
  words >> word >> latitude >> activity >> kind >> speed >> locationId >> time;
  EXPECT_EQ(kind + " " + speed, "tracked 0") << entry;
  return {"hand-off", json(), locationId, time, activity};
}

class ServerTripDriverTest : public testing::TripBackendFixture {
 protected:
  void SetUp() override {
    TripBackendFixture::SetUp();
    testing::installFakeReachability();
    platform::Environment::current().setLocationService(service);
    service->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    BaseCLManager::setSharedForTesting(std::make_shared<RecordingFixes>(journal));
    OrvaneActiveTracking::setSharedForTesting(std::make_shared<RecordingActive>(journal));
    OrvaneClient::setSharedForTesting(std::make_shared<RecordingClient>(journal));
    TokenManager::setLocationTrackingState(true);
    backend.setDefault("POST", "/v3/trips/",
                       testing::Reply::json(200, R"({"code":200,"msg":"Trip updated"})"));
    loop->runUntilIdle();
  }
  void TearDown() override {
    OrvaneClient::setSharedForTesting(nullptr);
    OrvaneActiveTracking::setSharedForTesting(nullptr);
    BaseCLManager::setSharedForTesting(nullptr);
    TripBackendFixture::TearDown();
  }

  /// A fix fed now, and what it causes.
  void fixAt(double latitude) {
    EXPECT_TRUE(service->feed(*at(latitude, 13.4)));
    loop->runUntilIdle();
  }
  /// The journal's entries from `from` on, told apart.
  std::vector<Step> stepsSince(std::size_t from) {
    const auto entries = journal->entries();
    std::vector<Step> steps;
    for (auto it = entries.begin() + static_cast<long>(from); it != entries.end(); ++it) {
      steps.push_back(stepOf(*it));
    }
    return steps;
  }
  static Entries whats(const std::vector<Step>& steps) {
    Entries whats;
    for (const auto& step : steps) whats.push_back(step.what);
    return whats;
  }
  static bool setting(const char* key) { return SharedUtil::getDefaultBoolean(key); }

  std::shared_ptr<platform::SimulatedLocationService> service =
      std::make_shared<platform::SimulatedLocationService>();
  OrvaneTripManager driver;
};

TEST_F(ServerTripDriverTest, AServerTripRunsFromAStartWithTrackingOffToItsForceEnd) {
  struct Case {
    Trip kind;
    Entries order;
    const char* flag;     // the action's flag in the body
    const char* timeKey;  // the body's key for the action time; none: the body has no time
    bool owned;           // "TripLocationTracking" afterwards
    const char* status;   // the trip's progress afterwards
  };
  const Case cases[] = {
      {Trip::Start,
       {"active start", "fix requested", "request", "hand-off"},
       "start",
       "trip_started_at",
       true,
       "ongoing"},
      {Trip::Pause,
       {"fix requested", "hand-off", "request"},
       "trip_pause",
       nullptr,
       true,
       "paused"},
      {Trip::Resume,
       {"fix requested", "request", "hand-off"},
       "trip_resume",
       nullptr,
       true,
       "ongoing"},
      {Trip::End, {"fix requested", "hand-off", "request"}, "end", "trip_ended_at", true, "end"},
      {Trip::ForceEnd,
       {"fix requested", "active stop", "hand-off", "request"},
       "end",
       "trip_ended_at",
       false,
       "end"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    advance(10s);
    const std::size_t from = journal->entries().size();
    const auto description =
        c.kind == Trip::Start ? std::optional<std::string>("commute") : std::nullopt;
    driver.tripDetail(c.kind, "S1", description, reporter());
    EXPECT_EQ(reports.size(), n);  // never from inside the call
    fixAt(52.5 + static_cast<double>(n) / 100);
    EXPECT_EQ(report(++n), (Report{"Trip updated", std::nullopt}));

    const auto steps = stepsSince(from);
    ASSERT_EQ(whats(steps), c.order);
    const Step& request = *std::find_if(steps.begin(), steps.end(),
                                        [](const Step& s) { return s.what == "request"; });
    const Step& handOff = *std::find_if(steps.begin(), steps.end(),
                                        [](const Step& s) { return s.what == "hand-off"; });
    EXPECT_EQ(handOff.activity, "S");
    EXPECT_EQ(handOff.recordedAt, now());
    EXPECT_EQ(handOff.locationId.size(), 24u);
    EXPECT_EQ(request.body.value("location_id", ""), handOff.locationId);
    if (c.timeKey) {
      EXPECT_EQ(request.body.value(c.timeKey, ""), handOff.recordedAt);
    }
    EXPECT_TRUE(request.body.value(c.flag, false));
    EXPECT_EQ(request.body.value("trip_id", ""), "S1");
    EXPECT_EQ(request.body.contains("description"), c.kind == Trip::Start);
    EXPECT_EQ(sent(n), request.body);  // what went over the wire

    // The progress was recorded before the handler ran.
    EXPECT_EQ(progressOf("S1").status(), c.status);
    EXPECT_EQ(setting(kTripLocationTracking), c.owned);
    EXPECT_EQ(setting(kIsLocationTracking), c.owned);
  }
  EXPECT_EQ(SaveUtilis::getTrackingOptions(), TarvolinTrackingMode::active);
  // The trip's tracking went through the host's own start and stop.
  EXPECT_EQ(console->lines(), (Entries{"Tracking Started", "Tracking stopped"}));
}

TEST_F(ServerTripDriverTest, TrackingIsTheTripsOwnOnlyWhenTheTripStartedIt) {
  struct Case {
    const char* name;
    Trip kind;
    bool tracking, owned, accountPermits;  // before
    Entries effect;  // a start or its refusal comes before the fix request, the queued stop
                     // after it
    bool trackingAfter, ownedAfter;
  };
  const Case cases[] = {
      {"start with tracking off", Trip::Start, false, false, true, {"active start"}, true, true},
      // The host hears the refusal, as it would of its own start.
      {"start with tracking off that the account forbids",
       Trip::Start,
       false,
       false,
       false,
       {"onError"},
       false,
       false},
      {"start while the host tracks", Trip::Start, true, false, true, {}, true, false},
      {"force end of the trip's tracking",
       Trip::ForceEnd,
       true,
       true,
       true,
       {"active stop"},
       false,
       false},
      {"force end while the host tracks", Trip::ForceEnd, true, false, true, {}, true, false},
      {"plain end of the trip's tracking", Trip::End, true, true, true, {}, true, true},
      {"pause of the trip's tracking", Trip::Pause, true, true, true, {}, true, true},
      {"resume of the trip's tracking", Trip::Resume, true, true, true, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedUtil::setDefaultBoolean(c.tracking, kIsLocationTracking);
    SharedUtil::setDefaultBoolean(c.owned, kTripLocationTracking);
    TokenManager::setLocationTrackingState(c.accountPermits);
    // The trip's own tracking is active; the host's runs in another mode.
    const TarvolinTrackingMode before =
        c.owned ? TarvolinTrackingMode::active : TarvolinTrackingMode::passive;
    SaveUtilis::saveTrackingOptions(before);
    const std::size_t from = journal->entries().size();

    driver.tripDetail(c.kind, "S1");
    loop->runUntilIdle();
    Entries expected = {"fix requested"};
    const bool starts = c.effect == Entries{"active start"};
    const bool comesFirst = starts || c.effect == Entries{"onError"};
    expected.insert(comesFirst ? expected.begin() : expected.end(), c.effect.begin(),
                    c.effect.end());
    EXPECT_EQ(whats(stepsSince(from)), expected);
    EXPECT_EQ(setting(kIsLocationTracking), c.trackingAfter);
    EXPECT_EQ(setting(kTripLocationTracking), c.ownedAfter);
    EXPECT_EQ(SaveUtilis::getTrackingOptions(), starts ? TarvolinTrackingMode::active : before);
  }
}

TEST_F(ServerTripDriverTest, AFailedFixAnswersWithItsErrorAndNothingIsSentOrHandedOn) {
  const std::size_t from = journal->entries().size();
  driver.tripDetail(Trip::Start, "S1", std::nullopt, reporter());
  service->fail(platform::kLocationErrorLocationUnknown);
  loop->runUntilIdle();

  EXPECT_EQ(report(1), (Report{std::nullopt, TarvolinError("KX408",
                                                           "Location services error or "
                                                           "permissions not granted")}));
  EXPECT_EQ(whats(stepsSince(from)), (Entries{"active start", "fix requested"}));
  EXPECT_EQ(backend.requests().size(), 0u);
  EXPECT_FALSE(store->checkIfTripStarted("S1"));
  // The tracking the start began stays the trip's.
  EXPECT_TRUE(setting(kTripLocationTracking));
  EXPECT_TRUE(setting(kIsLocationTracking));
}

TEST_F(ServerTripDriverTest, TwoActionsBeforeTheFixArrivesAreEachCarriedOutOnceWithTheirOwnIds) {
  SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  const std::size_t from = journal->entries().size();
  driver.tripDetail(Trip::Pause, "S1", std::nullopt, reporter());
  driver.tripDetail(Trip::End, "S2", std::nullopt, reporter());
  fixAt(52.5);
  report(2);

  const auto steps = stepsSince(from);
  ASSERT_EQ(whats(steps), (Entries{"fix requested", "fix requested", "hand-off", "request",
                                   "hand-off", "request"}));
  EXPECT_EQ(steps[3].body.value("trip_id", ""), "S1");
  EXPECT_EQ(steps[5].body.value("trip_id", ""), "S2");
  EXPECT_EQ(steps[3].body.value("location_id", ""), steps[2].locationId);
  EXPECT_EQ(steps[5].body.value("location_id", ""), steps[4].locationId);
  EXPECT_NE(steps[2].locationId, steps[4].locationId);
  EXPECT_EQ(reports.items(), (std::vector<Report>(2, Report{"Trip updated", std::nullopt})));
  EXPECT_EQ(backend.requests().size(), 2u);
}

}  // namespace
}  // namespace tarvolin
