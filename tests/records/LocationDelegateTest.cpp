/*
 * Tests the shared LocationDelegate, which decides per position what to count, deliver and follow
 * up using the listener, publisher and trip-id settings, builds location records, reads message
 * JSON, and forwards to a host delegate. A RecordingDelegate and the DispatcherFakes seams write
 * into one shared journal, so the test sees both kinds of call in a single order. The dispatcher
 * is a process-wide singleton, so each test clears the settings keys first and clears the delegate
 * afterwards; otherwise a flag or host from one test would reach the next.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "records/LocationDelegate.hpp"
#include "records/SeamFakes.hpp"
#include "support/CapturingConsole.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/ScopedTimeZone.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using testing::RecordingDelegate;
using Journal = std::vector<std::string>;

// Every position sits at the same fixed coordinate, so only the time varies between tests.
LocationPtr positionAt(platform::Date taken) {
  return std::make_shared<const Location>(LocationCoordinate2D{52.52, 13.405}, 34.0, 5.0, 3.0,
                                          taken);
}

class LocationDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = testing::installVirtualLoop();
    console_ = testing::installCapturingConsole();
    for (const char* key :
         {kLocationListenerSubscribe, KLocationPublisher, kSubscribeTripStatus, kUserId}) {
      // The SharedUtil settings outlive a test, so a flag left by an earlier test would change
      // which gates open.
      SharedUtil::removeKey(key);
    }
  }
  // Without this reset the singleton would keep calling the last test's host after that test's
  // fakes are gone.
  void TearDown() override { dispatcher().setDelegate(nullptr); }

  static LocationDelegate& dispatcher() { return LocationDelegate::sharedInstance(); }

  // The callback writes into fakes_.journal, so delegate calls land in the same ordered list as
  // the seam calls. The default Implements lets events, user positions, trip status and errors
  // through, as the tests that use it expect each of them delivered.
  std::shared_ptr<RecordingDelegate> installHost(RecordingDelegate::Implements implements = {}) {
    auto host = std::make_shared<RecordingDelegate>(
        implements, [journal = fakes_.journal](const std::string& call) { journal->add(call); });
    dispatcher().setDelegate(host);
    return host;
  }
  static void setSettings(bool listener, bool publisher, const std::string& tripId) {
    SharedUtil::setDefaultBoolean(listener, kLocationListenerSubscribe);
    SharedUtil::setDefaultBoolean(publisher, KLocationPublisher);
    SharedUtil::setDefaultString(tripId, kSubscribeTripStatus);
  }
  Journal journal() const { return fakes_.journal->entries(); }

  testing::DispatcherFakes fakes_;
  std::shared_ptr<testing::VirtualLoop> loop_;
  std::shared_ptr<testing::CapturingConsole> console_;
};

TEST_F(LocationDelegateTest, APositionIsCountedDeliveredAndFollowedByTheTripStatusByTheGates) {
  struct Case {
    const char* name;
    bool listener;
    bool publisher;
    bool host;
    const char* tripId;
    Journal calls;
  };
  // As the table shows, "addData" needs the listener on and the publisher off, delivery needs the
  // listener on and a delegate set, and the trip status follows whenever a trip id is stored. The
  // order is always count, then deliver, then trip status.
  const Case cases[] = {
      {"listener off: only the trip status",
       false,
       false,
       true,
       "t1",
       {"sendTripStatusIfOngoing t1"}},
      {"listener off, publisher on: only the trip status",
       false,
       true,
       true,
       "t1",
       {"sendTripStatusIfOngoing t1"}},
      {"listener off, no trip: nothing", false, false, true, "", {}},
      {"publisher on: delivered, not counted", true, true, true, "", {"didUpdateLocation"}},
      {"no delegate: counted, nothing delivered", true, false, false, "", {"addData"}},
      {"no delegate: the trip status still follows",
       true,
       false,
       false,
       "t9",
       {"addData", "sendTripStatusIfOngoing t9"}},
      {"all on: counted, delivered, then the trip status",
       true,
       false,
       true,
       "t1",
       {"addData", "didUpdateLocation", "sendTripStatusIfOngoing t1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh fakes, so its journal holds only that case's calls and not those of
    // earlier cases or of the fixture's fakes_.
    testing::DispatcherFakes fakes;
    auto host = std::make_shared<RecordingDelegate>(
        RecordingDelegate::Implements{},
        [journal = fakes.journal](const std::string& call) { journal->add(call); });
    // With no host the case still shows "addData" and the trip status, so counting and the
    // follow-up do not depend on a delegate.
    dispatcher().setDelegate(c.host ? host : nullptr);
    setSettings(c.listener, c.publisher, c.tripId);

    dispatcher().updateLocation(positionAt(loop_->now()), kStationary);
    EXPECT_EQ(fakes.journal->entries(), c.calls);
  }
}

TEST_F(LocationDelegateTest, TheLocationRecordIsMadeAtTheHandOver) {
  // The POSIX zone "IST-5:30" lies 5 h 30 min east of UTC, which the record shows as "+0530". Its
  // timestamp is still written in UTC.
  testing::ScopedTimeZone zone("IST-5:30");
  setSettings(true, false, "");
  auto host = installHost();
  const auto position = positionAt(loop_->now());
  // The record's time is the loop's time at the hand-over, 90 s after the position was taken, not
  // the time the position carries.
  loop_->advanceBy(std::chrono::seconds(90));

  // With no user stored the record gets an empty user id. The next call picks up "u-1", so the
  // user is read at each hand-over.
  dispatcher().updateLocation(position, "M");  // no user stored yet
  TokenManager::setUserId("u-1");
  dispatcher().updateLocation(position, "S");

  const auto records = host->locations();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], TarvolinLocation("", "M", position, "+0530", "2026-01-01T00:01:30.000Z"));
  EXPECT_EQ(records[1].userId(), "u-1");
  EXPECT_EQ(records[1].activity(), "S");
  // The record is compared by pointer, so it refers to the very Location passed in.
  EXPECT_EQ(records[1].location().get(), position.get());
}

TEST_F(LocationDelegateTest, AnEmptyPositionIsIgnored) {
  setSettings(true, false, "t1");
  auto host = installHost();
  // A null position stops everything, including the trip status that the stored "t1" would
  // otherwise trigger.
  dispatcher().updateLocation(nullptr, "S");
  EXPECT_TRUE(journal().empty());
}

TEST_F(LocationDelegateTest, AnEventsMessageDeliversItsFirstEventOnly) {
  struct Case {
    const char* name;
    const char* message;
    const char* deliveredType;  // nullptr: nothing delivered
  };
  // Only the first element is delivered, and only when "events" is a non-empty array whose
  // elements are all objects. Any other shape delivers nothing.
  const Case cases[] = {
      {"three events", R"({"events": [{"event_type": "a"}, {"event_type": "b"}, {}]})", "a"},
      {"no events key", R"({"event_type": "a"})", nullptr},
      {"events a number", R"({"events": 3})", nullptr},
      {"events an object", R"({"events": {"event_type": "a"}})", nullptr},
      {"events empty", R"({"events": []})", nullptr},
      {"one element not an object", R"({"events": [{"event_type": "a"}, "b"]})", nullptr},
      {"a message that is a list", R"([{"events": [{"event_type": "a"}]}])", nullptr},
  };
  auto host = installHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = host->events().size();
    // Each built events record prints one console line, so the line count shows whether a record
    // was made even when none was delivered.
    const auto printed = console_->lines().size();
    dispatcher().didReceiveEvents(json::parse(c.message));
    const auto events = host->events();
    if (c.deliveredType == nullptr) {
      EXPECT_EQ(events.size(), before);
      EXPECT_EQ(console_->lines().size(), printed);  // no record was built
    } else {
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back().eventType, c.deliveredType);
      EXPECT_EQ(console_->lines().size(), printed + 1);
    }
  }
}

TEST_F(LocationDelegateTest, AnotherUsersPositionIsReadFromTheWholeMessage) {
  auto host = installHost();
  dispatcher().didReceiveUserLocation(
      json::parse(R"({"user_id": "u2", "coordinates": {"coordinates": [77.59, 12.97]}})"));
  const auto received = host->userLocations();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].userId, "u2");
  EXPECT_EQ(received[0].longitude, NumberObject::withDouble(77.59));
  EXPECT_EQ(received[0].latitude, NumberObject::withDouble(12.97));

  // Only an object is a position.
  for (const char* message : {R"([{"user_id": "u3"}])", R"("u3")", "3", "null"}) {
    // A list, a string, a number or null adds no position, so the count stays at 1.
    dispatcher().didReceiveUserLocation(json::parse(message));
    EXPECT_EQ(host->userLocations().size(), 1u) << message;
  }
}

TEST_F(LocationDelegateTest, TripStatusAndErrorsReachAnImplementingDelegate) {
  auto host = installHost();
  const TripStatusListener status("t1", 1.5, 30, 20, "s", 0.66, 52.52, 13.405);

  // A trip status is passed on only once a trip is subscribed under kSubscribeTripStatus.
  dispatcher().didReceiveTripStatus(status);  // no trip subscribed: dropped
  EXPECT_TRUE(host->tripStatuses().empty());
  SharedUtil::setDefaultString("t1", kSubscribeTripStatus);
  dispatcher().didReceiveTripStatus(status);
  ASSERT_EQ(host->tripStatuses().size(), 1u);
  EXPECT_EQ(host->tripStatuses()[0].pace(), 0.66);

  dispatcher().didFail(TarvolinError("KX500", "Network error"));
  EXPECT_EQ(host->errors(), std::vector<TarvolinError>{TarvolinError("KX500", "Network error")});
}

TEST_F(LocationDelegateTest, AnOptionalMethodNotImplementedGetsNoCallAndNoRecord) {
  SharedUtil::setDefaultString("t1", kSubscribeTripStatus);
  const auto deliverAll = [] {
    dispatcher().didReceiveEvents(json::parse(R"({"events": [{"event_type": "a"}]})"));
    dispatcher().didReceiveUserLocation(json::parse(R"({"user_id": "u2"})"));
    dispatcher().didReceiveTripStatus(TripStatusListener("t1", 0, 0, 0, "", 0, 0, 0));
    dispatcher().didFail(TarvolinError("KX500", "Network error"));
  };

  // With all four methods reported as missing, none of the four deliveries calls the host.
  auto host =
      installHost({.events = false, .userLocation = false, .tripStatus = false, .onError = false});
  deliverAll();
  EXPECT_EQ(host->callCount(), 0u);

  dispatcher().setDelegate(nullptr);
  deliverAll();
  // With no delegate at all, not even the events record is built, since no console line appears.
  EXPECT_TRUE(console_->lines().empty());  // no events record was ever built

  // Each query stands for its own method only.
  auto onlyErrors =
      installHost({.events = false, .userLocation = false, .tripStatus = false, .onError = true});
  deliverAll();
  // Of the four deliveries only the error reaches this host, because each flag gates just its own
  // method.
  EXPECT_EQ(onlyErrors->callCount(), 1u);
  EXPECT_EQ(onlyErrors->errors().size(), 1u);
}

TEST_F(LocationDelegateTest, TheCurrentPositionIsCountedOnlyWithThePublisherOff) {
  auto host = installHost();
  setSettings(false, true, "t1");
  dispatcher().getCurrentLocation();
  EXPECT_TRUE(journal().empty());

  setSettings(false, false, "t1");  // the listener flag does not matter here
  dispatcher().getCurrentLocation();
  // With the publisher off, the current position is counted and then the update count is read; the
  // host is never called.
  EXPECT_EQ(journal(), (Journal{"addData", "getUpdateLocationCount"}));
  EXPECT_EQ(host->callCount(), 0u);
}

// A host that lets go of itself while it is being called.
class SelfClearingDelegate final : public TarvolinDelegate {
 public:
  SelfClearingDelegate(bool& destroyed, bool& aliveAfterClearing)
      : destroyed_(destroyed), aliveAfterClearing_(aliveAfterClearing) {}
  ~SelfClearingDelegate() override { destroyed_ = true; }
  // Clearing the delegate here drops the dispatcher's reference in the middle of the call. The
  // flag records whether the object survived that.
  void didUpdateLocation(const TarvolinLocation& /*location*/) override {
    LocationDelegate::sharedInstance().setDelegate(nullptr);
    aliveAfterClearing_ = !destroyed_;
  }

 private:
  bool& destroyed_;
  bool& aliveAfterClearing_;
};

TEST_F(LocationDelegateTest, ADelegateClearedDuringItsCallLivesUntilTheCallReturns) {
  setSettings(true, true, "");
  bool destroyed = false;
  bool aliveAfterClearing = false;
  // The dispatcher holds the only owner, so nothing but its own reference keeps the delegate alive
  // during the call.
  dispatcher().setDelegate(std::make_shared<SelfClearingDelegate>(destroyed, aliveAfterClearing));

  dispatcher().updateLocation(positionAt(loop_->now()), "M");
  EXPECT_TRUE(aliveAfterClearing);
  // Destruction happens after the call returns, showing the dispatcher held the delegate for the
  // whole call.
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(dispatcher().delegate(), nullptr);
}

}  // namespace
}  // namespace tarvolin
