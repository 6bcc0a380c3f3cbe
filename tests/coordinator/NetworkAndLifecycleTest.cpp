/*
 * Tests how the coordinator reacts to connectivity changes, resends offline trips and handles app
 * lifecycle events, using subclasses and fakes that each write the steps they take into a shared
 * Journal. ObservedCoordinator wraps checkSync and the offline rule so their entries land before
 * anything those base operations trigger, while FakeCount, FakeLink and RowStore record the
 * uploads, connects and trip syncs the coordinator asks for. Each test installs its fakes through
 * the setSharedForTesting hooks and drains the fixture's main loop before comparing the journal
 * against the expected order.
 */
#include <gtest/gtest.h>

#include "coordinator/CoordinatorFixture.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "platform/objectstore/EntityView.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;

// The coordinator itself, noting the steps a network change takes through its own operations.
class ObservedCoordinator final : public OrvaneManager {
 public:
  void setJournal(std::shared_ptr<Journal> journal) { journal_ = std::move(journal); }
  // Journals before calling the base, so the entry comes before any upload or connect that the
  // base sync starts; setJournal must have been called first, since journal_ is dereferenced
  // without a check.
  void checkSync() override {
    journal_->add("checkSync");
    OrvaneManager::checkSync();
  }
  void updateTrackingAsPerOfflineSettings() override {
    journal_->add("offline rule");
    OrvaneManager::updateTrackingAsPerOfflineSettings();
  }
  // Records the request and does not call the base stop, so tracking state is left as it was and
  // the test sees only that the offline rule asked for a stop.
  void stopTracking() override { journal_->add("stopTracking"); }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeCount final : public OrvaneLocationCount {
 public:
  explicit FakeCount(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  // Takes the place of the location-count upload and records it as "count upload", so its position
  // relative to checkSync and the connect can be checked.
  void updateLocationCount() override { journal_->add("count upload"); }

 private:
  std::shared_ptr<Journal> journal_;
};

// Offline trip rows in the sandbox's store, handed out as the trip store would.
class RowStore final : public TripStorageManager {
 public:
  explicit RowStore(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  // Inserts a TripsLocal object into this store's own CoreDataStack context and remembers it;
  // tripId may be absent, which the resend test uses for a row without an id.
  TripsLocal add(std::optional<std::string> tripId, bool synced, bool ended) {
    auto row = platform::insertNewObject<TripsLocal>(*stack_.managedObjectContext());
    row.set_trip_id(std::move(tripId));
    row.set_synced(synced);
    row.set_is_ended(ended);
    rows_.push_back(row);
    return row;
  }
  // Hands back every row added, unfiltered, so any choice by synced, ended or missing id that
  // shows in the journal is made by the coordinator's checkSync.
  std::vector<TripsLocal> getActivetripsWithoutQuery() override { return rows_; }
  void syncTrip(const std::string& tripId, MessageHandler handler) override {
    journal_->add("syncTrip " + tripId);
    // Answers every resend with an empty message and an error, so the resend test also checks that
    // a failed sync prints nothing to the console.
    if (handler) handler(std::string(), TarvolinError("KX500", "Server error"));
  }

 private:
  std::shared_ptr<Journal> journal_;
  // Declared before rows_, and members are destroyed in reverse order, so the rows are released
  // before the stack whose context created them.
  CoreDataStack stack_;
  std::vector<TripsLocal> rows_;
};

class NetworkAndLifecycleTest : public CoordinatorFixture {
 protected:
  // Clears the count and trip-store hooks this file installs before the fixture's own teardown, so
  // no fake holding this test's journal is left for a later test.
  void TearDown() override {
    OrvaneLocationCount::setSharedForTesting(nullptr);
    TripStorageManager::setSharedForTesting(nullptr);
    CoordinatorFixture::TearDown();
  }
};

TEST_F(NetworkAndLifecycleTest,
       AChangeActsOnlyWithPermissionTokenAndUserThenAppliesTheOfflineRule) {
  using platform::ConnectionKind;
  struct Case {
    const char* name;
    bool permission;
    bool token;
    bool user;
    ConnectionKind connection;
    bool offlineTracking;
    bool linkConnected;
    Lines steps;
  };
  // The full online order is sync, count upload, a connect for user U1, then the offline rule; the
  // case whose link is already up drops only the connect.
  const Lines online = {"checkSync", "count upload", "connect U1", "offline rule"};
  // Any missing prerequisite (permission, SDK token or user) leaves the journal empty, even of the
  // offline rule; with all three present, an unavailable connection skips sync and upload and asks
  // for stopTracking only when offline tracking is off.
  const std::vector<Case> cases = {
      {"no permission", false, true, true, ConnectionKind::Wifi, true, false, {}},
      {"no SDK token", true, false, true, ConnectionKind::Wifi, true, false, {}},
      {"no user", true, true, false, ConnectionKind::Wifi, true, false, {}},
      {"Wi-Fi", true, true, true, ConnectionKind::Wifi, true, false, online},
      {"cellular", true, true, true, ConnectionKind::Cellular, true, false, online},
      {"Wi-Fi, link already up",
       true,
       true,
       true,
       ConnectionKind::Wifi,
       true,
       true,
       {"checkSync", "count upload", "offline rule"}},
      {"no connection, offline tracking off",
       true,
       true,
       true,
       ConnectionKind::Unavailable,
       false,
       false,
       {"offline rule", "stopTracking"}},
      {"no connection, offline tracking on",
       true,
       true,
       true,
       ConnectionKind::Unavailable,
       true,
       false,
       {"offline rule"}},
  };
  // One coordinator throughout: each registration replaces the monitor of the one before.
  auto coordinator = std::make_shared<ObservedCoordinator>();
  // Installed once as the shared coordinator, so each case's registration and its notification
  // reach the observed overrides.
  OrvaneManager::setSharedForTesting(coordinator);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh journal each case, shared by the coordinator, link and count, so a single list shows
    // their relative order.
    auto steps = std::make_shared<Journal>();
    coordinator->setJournal(steps);
    auto link = std::make_shared<FakeLink>(steps);
    link->connected = c.linkConnected;
    MQTTManager::setSharedForTesting(link);
    OrvaneLocationCount::setSharedForTesting(std::make_shared<FakeCount>(steps));
    // WhenInUse authorization counts as permission here; Denied is the case without it.
    location->setAuthorization(c.permission ? platform::AuthorizationStatus::AuthorizedWhenInUse
                                            : platform::AuthorizationStatus::Denied);
    if (c.token) {
      TokenManager::setSdkToken("sdk-old");
    } else {
      // Deleting the stored SDK token from the secure store is this test's no-token case.
      platform::Environment::current().secureStore()->remove(kSDKToken);
    }
    // An empty stored user id is this test's no-user case.
    SharedUtil::setDefaultString(c.user ? "U1" : "", kUserId);
    SharedUtil::setDefaultBoolean(c.offlineTracking, kOfflineTracking);
    SharedUtil::setDefaultBoolean(false, kIsLocationTracking);  // an earlier case's restart set it
    network->setConnection(c.connection);
    // Removes Orvane.log from the caches directory so the first logged line read below belongs to
    // this case.
    std::filesystem::remove(platform::Environment::current().sandbox()->caches() / "Orvane.log");

    coordinator->registerForNetworkChange();  // its first notification follows on the main queue
    // Drains the main queue so the first notification, and anything it queues, has run before the
    // journal is read.
    loop->runUntilIdle();

    EXPECT_EQ(steps->entries(), c.steps);
    // The offline rule's restart of the saved mode may log after it.
    const auto lines = logMessages();
    ASSERT_FALSE(lines.empty());
    // The connection is printed through platform::description, and tracking always reads false
    // because kIsLocationTracking was cleared for every case.
    EXPECT_EQ(lines.front(),
              "Reachability check " + platform::description(c.connection) + "   IsTarcking false");
  }
}

// Each case starts from stopped tracking, no stored tracking option and a shadow that allows
// tracking, then replays its steps, draining the loop after each.
TEST_F(NetworkAndLifecycleTest, TheOfflineRuleBringsBackOnlyTrackingItStoppedItself) {
  using platform::ConnectionKind;
  // Start and Stop are host calls, NetworkGoes and NetworkComes switch the fake connection, and
  // the Shadow steps set the stored location-tracking state.
  enum Step { Start, Stop, NetworkGoes, NetworkComes, ShadowForbids, ShadowAllows };
  struct Case {
    const char* name;
    bool offlineTracking;
    std::vector<Step> steps;
    bool trackingAfter;
  };
  // Tracking should return with the network only when losing the network is what stopped it and
  // neither the host nor the shadow stopped it in between; the last case shows that, once the
  // shadow allows tracking again, a further loss and return restores it.
  const std::vector<Case> cases = {
      {"never started", false, {NetworkGoes, NetworkComes, NetworkGoes, NetworkComes}, false},
      {"never started, offline tracking on", true, {NetworkGoes, NetworkComes}, false},
      {"stopped by the host", false, {Start, Stop, NetworkGoes, NetworkComes}, false},
      {"stopped by the host, offline tracking on",
       true,
       {Start, Stop, NetworkGoes, NetworkComes},
       false},
      {"stopped for want of a network", false, {Start, NetworkGoes, NetworkComes}, true},
      {"twice", false, {Start, NetworkGoes, NetworkComes, NetworkGoes, NetworkComes}, true},
      {"then stopped by the host", false, {Start, NetworkGoes, Stop, NetworkComes}, false},
      {"while the shadow forbids tracking",
       false,
       {Start, NetworkGoes, ShadowForbids, NetworkComes},
       false},
      {"until the shadow allows it again",
       false,
       {Start, NetworkGoes, ShadowForbids, NetworkComes, ShadowAllows, NetworkGoes, NetworkComes},
       true},
  };
  MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  signIn();
  initialize();
  loop->runUntilIdle();
  // True when any location manager held by the fake location service is busy, whichever tracker
  // owns it.
  const auto anyRunning = [this] {
    const auto managers = location->managers();
    return std::any_of(managers.begin(), managers.end(),
                       [](const auto& state) { return isBusy(state); });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tarvolin::stopTracking();
    loop->runUntilIdle();
    ASSERT_FALSE(anyRunning());
    // Removing kTrackingOption means no option from an earlier case is left behind for the offline
    // rule to bring back.
    SharedUtil::removeKey(kTrackingOption);
    SharedUtil::setDefaultBoolean(c.offlineTracking, kOfflineTracking);
    // The shadow allows tracking at the start of every case; the Shadow steps then pass whether
    // the step is ShadowAllows.
    TokenManager::setLocationTrackingState(true);
    for (const Step step : c.steps) {
      switch (step) {
        case Start:
          Tarvolin::startTracking(TarvolinTrackingMode::active);
          break;
        case Stop:
          Tarvolin::stopTracking();
          break;
        case NetworkGoes:
          network->setConnection(ConnectionKind::Unavailable);
          break;
        case NetworkComes:
          network->setConnection(ConnectionKind::Wifi);
          break;
        case ShadowForbids:
        case ShadowAllows:
          TokenManager::setLocationTrackingState(step == ShadowAllows);
          break;
      }
      loop->runUntilIdle();
    }
    // Three views must agree: the fake managers, the active-mode tracker and the public
    // isLocationTracking.
    EXPECT_EQ(anyRunning(), c.trackingAfter);
    EXPECT_EQ(running(trackerOf(TarvolinTrackingMode::active)), c.trackingAfter);
    EXPECT_EQ(Tarvolin::isLocationTracking(), c.trackingAfter);
  }
}

// Of the five rows, only ended, synced rows with an id are expected to be resent, in insertion
// order; the running row, the never-synced row and the row without an id are skipped.
TEST_F(NetworkAndLifecycleTest, ResendingOfflineTripsTakesOnlyEndedRowsAlreadyFlaggedForSync) {
  auto store = std::make_shared<RowStore>(journal);
  store->add("T-ended-synced", true, true);
  store->add("T-running-synced", true, false);
  store->add("T-ended-never-synced", false, true);
  store->add(std::nullopt, true, true);
  store->add("T-second", true, true);
  TripStorageManager::setSharedForTesting(store);

  // Called directly rather than through a network change, so the journal holds only the resends.
  OrvaneManager::sharedInstance().checkSync();
  EXPECT_EQ(journal->entries(), (Lines{"syncTrip T-ended-synced", "syncTrip T-second"}));
  EXPECT_TRUE(console->lines().empty());
}

TEST_F(NetworkAndLifecycleTest, LifecycleHandlersPrintTheirNameAndStoreTheAppState) {
  struct Case {
    // A pointer to the HostApplication member that raises the event, so one loop drives all three.
    void (platform::HostApplication::*change)();
    const char* line;
    const char* state;
  };
  // Each host event should print its handler's name once and store its one-letter state under
  // KcurrentAppState.
  const std::vector<Case> cases = {
      {&platform::HostApplication::enterBackground, "applicationDidEnterBackground", "B"},
      {&platform::HostApplication::enterForeground, "applicationWillForeground", "F"},
      {&platform::HostApplication::terminate, "applicationWillTerminate", "T"},
  };
  TokenManager::setSdkToken("sdk-old");
  initialize();
  loop->runUntilIdle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Counts console lines before the event so that only the lines it added are compared.
    const auto before = console->lines().size();
    ((*application).*c.change)();
    loop->runUntilIdle();
    const auto lines = console->lines();
    EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              Lines{c.line});
    EXPECT_EQ(SharedUtil::getDefaultString(KcurrentAppState), c.state);
  }
}

// With nothing stored the status reads 0; once 4 is stored under klocationPermissionStatus it
// reads 4.
TEST_F(NetworkAndLifecycleTest, LocationPermissionStatusIsTheStoredValueOrZero) {
  EXPECT_EQ(Tarvolin::locationPermissionStatus(), 0);
  SharedUtil::setDefaultInteger(4, klocationPermissionStatus);
  EXPECT_EQ(Tarvolin::locationPermissionStatus(), 4);
}

}  // namespace
}  // namespace tarvolin::testing
