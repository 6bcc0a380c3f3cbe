/*
 * Checks how the link handles the two device shadows, one for the account and one for the user,
 * against a fake messaging layer and the fixture's coordinator and replay fakes. Each test either
 * brings the link up with connected() and delivers shadow answers, or calls the link's update
 * methods directly. It then compares the client's new operations, the stored switches, the journal
 * and the diagnostic log. newOperations keeps a running count in seen, so each call shows only
 * what happened since the previous call.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "messaging/AppUtilisMessaging.hpp"
#include "messaging/FakeIotMessaging.hpp"
#include "messaging/LinkFixture.hpp"
#include "messaging/MQTTUtilis.hpp"

namespace tarvolin::testing {
namespace {

using platform::MqttStatus;
using Lines = std::vector<std::string>;

// These are counted by exact match against the diagnostic log, so the text, including its spelling
// and double space, must stay identical to what the link writes.
constexpr char kDisabled[] = "loction tracking  disabled by shadow";
constexpr char kEnabled[] = "loction tracking  enabled by shadow";

class ShadowTest : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    deploy("https://iot.tarvolin.example/");
    platform::Environment::current().setIotMessaging(messaging);
  }

  /// Connected, with the operations of the connected status cleared from view.
  std::shared_ptr<FakeDataManager> connected() {
    link().connect();
    loop->runUntilIdle();
    auto manager = messaging->latest();
    manager->report(MqttStatus::Connected);
    loop->runUntilIdle();
    // Everything the connected status did, such as the shadow get request and its subscription, is
    // counted as already seen, so later checks start from an empty list.
    seen = manager->operations().size();
    return manager;
  }
  /// The lines after the first `count`.
  static Lines after(const Lines& all, std::size_t count) {
    // Precondition: count is at most all.size(); a larger count would make the range invalid.
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(count), all.end());
  }
  /// The client's operations since the last look.
  Lines newOperations(const FakeDataManager& manager) {
    const auto all = manager.operations();
    const auto fresh = after(all, seen);
    // Advancing seen here means two calls in a row with no activity between them return an empty
    // list the second time.
    seen = all.size();
    return fresh;
  }
  static std::size_t logged(const std::string& message) {
    const auto lines = logMessages();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), message));
  }
  // Reads a stored boolean switch; the tests use it on keys the link writes from shadow documents
  // or from its markers.
  static bool stored(const char* key) { return SharedUtil::getDefaultBoolean(key); }

  std::shared_ptr<FakeIotMessaging> messaging = std::make_shared<FakeIotMessaging>();
  std::size_t seen = 0;
};

TEST_F(ShadowTest, ATypeCountsAsGetWhenItsLowerCaseTextHoldsGet) {
  const auto manager = connected();
  // The subscription topic keeps the type as given, so "GET" subscribes to an upper-case topic,
  // while the request still goes to the lower-case get topic; "update" only subscribes.
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"get",
       {"subscribe $aws/things/account_A1/shadow/get/accepted q0",
        "publish $aws/things/account_A1/shadow/get q1 "}},
      {"GET",
       {"subscribe $aws/things/account_A1/shadow/GET/accepted q0",
        "publish $aws/things/account_A1/shadow/get q1 "}},
      {"update", {"subscribe $aws/things/account_A1/shadow/update/accepted q0"}},
  };
  for (const auto& [type, operations] : cases) {
    link().subscribeShadow(type);
    EXPECT_EQ(newOperations(*manager), operations) << type;
    link().subscribeUserShadow(type);
    auto user = operations;
    for (auto& line : user) {
      // Each expected line holds account_A1 exactly once; swapping it for user_U1 gives the user
      // shadow's lines, e.g. ".../account_A1/shadow/get q1 " becomes ".../user_U1/shadow/get q1 ".
      line.replace(line.find("account_A1"), std::string("account_A1").size(), "user_U1");
    }
    EXPECT_EQ(newOperations(*manager), user) << type;
  }
}

TEST_F(ShadowTest, GetAnswersAreAppliedThenBothShadowsMoveToUpdateAnswers) {
  const auto manager = connected();
  // The account's get answer stores both switches, asks for the user shadow, then trades the
  // account get subscription for its update subscription; the order of those four operations is
  // checked.
  ASSERT_TRUE(manager->deliver("$aws/things/account_A1/shadow/get/accepted",
                               R"({"state":{"desired":{"location_tracking":true,"pub/sub":true}},
                                   "metadata":{},"version":3})"));
  EXPECT_TRUE(stored(kLocationTrackingState));
  EXPECT_TRUE(stored(kPubSubState));
  EXPECT_EQ(newOperations(*manager),
            (Lines{"subscribe $aws/things/user_U1/shadow/get/accepted q0",
                   "publish $aws/things/user_U1/shadow/get q1 ",
                   "unsubscribe $aws/things/account_A1/shadow/get/accepted",
                   "subscribe $aws/things/account_A1/shadow/update/accepted q0"}));
  // Both switches on, no marker: nothing is started or subscribed by the shadow.
  EXPECT_EQ(journal->items(), Lines{"replay while connected"});

  // The user's get answer stores its flag and moves the user shadow to update answers in the same
  // way, with no new request.
  ASSERT_TRUE(manager->deliver("$aws/things/user_U1/shadow/get/accepted",
                               R"({"state":{"desired":{"event_listener":true}}})"));
  EXPECT_TRUE(stored(kEventListener));
  EXPECT_EQ(newOperations(*manager),
            (Lines{"unsubscribe $aws/things/user_U1/shadow/get/accepted",
                   "subscribe $aws/things/user_U1/shadow/update/accepted q0"}));

  // Update answers are applied and change no subscription.
  ASSERT_TRUE(manager->deliver("$aws/things/account_A1/shadow/update/accepted",
                               R"({"state":{"desired":{"pub/sub":false}}})"));
  ASSERT_TRUE(manager->deliver("$aws/things/user_U1/shadow/update/accepted",
                               R"({"state":{"desired":{"event_listener":false}}})"));
  EXPECT_FALSE(stored(kPubSubState));
  EXPECT_TRUE(stored(kLocationTrackingState));
  EXPECT_FALSE(stored(kEventListener));
  EXPECT_TRUE(newOperations(*manager).empty());
  // The two update answers together add only these two stream drops to the journal, in this order.
  EXPECT_EQ(journal->items(),
            (Lines{"replay while connected", "unsubscribeEvents", "unsubscribeLocation"}));
}

TEST_F(ShadowTest, AnswersThatAreNotJsonObjectsChangeNothing) {
  const auto manager = connected();
  // The user shadow's get topic is subscribed as well, so both get topics receive the junk.
  link().subscribeUserShadow("get");
  newOperations(*manager);
  TokenManager::setPubSubState(true);
  // The payloads are empty, malformed, truncated, non-object and 200-deep nested; pub/sub is
  // switched on first, so a payload wrongly read as switching it off would show.
  for (const std::string& junk :
       std::vector<std::string>{"", "not json", "[1,2]", "\"text\"", "42",
                                "{\"state\":", "{\"a\":\"\xff\xfe\"}", std::string(200, '[')}) {
    for (const char* topic : {"$aws/things/account_A1/shadow/get/accepted",
                              "$aws/things/user_U1/shadow/get/accepted"}) {
      ASSERT_TRUE(manager->deliver(topic, junk));
    }
  }
  EXPECT_TRUE(newOperations(*manager).empty());
  EXPECT_TRUE(stored(kPubSubState));
  EXPECT_EQ(journal->items(), Lines{"replay while connected"});
}

TEST_F(ShadowTest, AccountSwitchesAreStoredOnlyFromBooleansThatTheDocumentHolds) {
  // Each case starts from tracking on and pub/sub off. Only a boolean under state.desired changes
  // a switch, so 1, "true", null, a non-object desired, a desired outside state and a reported
  // section all leave the starting pair (true, false).
  const std::vector<std::pair<std::string, std::pair<bool, bool>>> cases = {
      {R"({"state":{"desired":{"location_tracking":false,"pub/sub":true}}})", {false, true}},
      {R"({"state":{"desired":{"pub/sub":true}}})", {true, true}},
      {R"({"state":{"desired":{"location_tracking":false}}})", {false, false}},
      {R"({"state":{"desired":{"location_tracking":1,"pub/sub":"true"}}})", {true, false}},
      {R"({"state":{"desired":{"location_tracking":null}}})", {true, false}},
      {R"({"state":{"desired":[true]}})", {true, false}},
      {R"({"state":"desired"})", {true, false}},
      {R"({"desired":{"pub/sub":true}})", {true, false}},
      {R"({"state":{"reported":{"pub/sub":true}}})", {true, false}},
  };
  for (const auto& [document, expected] : cases) {
    TokenManager::setLocationTrackingState(true);
    TokenManager::setPubSubState(false);
    // Called directly with a parsed document, with no session or topic involved.
    MQTTUtilis::pubsubState(nlohmann::json::parse(document));
    EXPECT_EQ(std::pair(stored(kLocationTrackingState), stored(kPubSubState)), expected)
        << document;
  }
}

TEST_F(ShadowTest, UserFlagsAreStoredInTableOrderFromBooleansOnly) {
  // The order of these keys matches the order of the values in first and second.
  const std::vector<const char*> keys = {kEventListener,    kGeofenceEvents, kLocationEvents,
                                         kLocationListener, kNearbyEvents,   kTripEvents,
                                         kOrvaneDeleteUser};
  AppUtilis::saveUserShadow(nlohmann::json::parse(R"({"state":{"desired":{
      "event_listener":true,"geofence_events":false,"location_events":true,
      "location_listener":false,"nearby_events":true,"trips_events":false,"is_deleted":true}}})"));
  const std::vector<bool> first = {true, false, true, false, true, false, true};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(stored(keys[i]), first[i]) << keys[i];

  // Missing, mistyped or misplaced values leave their flags alone.
  for (const char* document :
       {R"({"state":{"desired":{"geofence_events":true,"event_listener":"false","is_deleted":0}}})",
        R"({"state":{"desired":"geofence_events"}})", R"({"state":{"event_listener":false}})"}) {
    AppUtilis::saveUserShadow(nlohmann::json::parse(document));
  }
  // Only geofence_events changes, to true: the other two documents hold no object under
  // state.desired, and the string "false" and the number 0 are ignored.
  const std::vector<bool> second = {true, true, true, false, true, false, true};
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(stored(keys[i]), second[i]) << keys[i];
  // is_deleted is stored but leads to no coordinator call.
  EXPECT_TRUE(journal->items().empty());  // "is_deleted" is only stored
}

TEST_F(ShadowTest, TrackingSwitchStopsTrackingAndRestoresItOnceAfterAShadowStop) {
  // trackingState is the shadow's switch, tracking is the stored running flag, and marker is the
  // flag recording that the shadow made the stop.
  struct Case {
    bool trackingState, tracking, marker;
    Lines calls;
    bool markerAfter;
    std::size_t disabledLines, enabledLines;  // enabled only once the main queue ran
  };
  // Off while running stops tracking and sets the marker whatever its previous value. On while
  // stopped with the marker restores tracking once and clears the marker. The other states change
  // nothing and keep the marker.
  const std::vector<Case> cases = {
      {false, true, false, {"stopTracking"}, true, 1, 0},
      {false, true, true, {"stopTracking"}, true, 1, 0},
      {true, false, true, {}, false, 0, 1},
      {true, false, false, {}, false, 0, 0},  // the host stopped it: not the shadow's to restart
      {true, true, true, {}, true, 0, 0},
      {false, false, true, {}, true, 0, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto& c = cases[i];
    TokenManager::setLocationTrackingState(c.trackingState);
    SharedUtil::setDefaultBoolean(c.tracking, kIsLocationTracking);
    SharedUtil::setDefaultBoolean(c.marker, kLocationTrackingUpdatedByShadow);
    const auto journalBefore = journal->size();
    const auto disabledBefore = logged(kDisabled);
    const auto enabledBefore = logged(kEnabled);

    link().updateTracking();
    EXPECT_EQ(after(journal->items(), journalBefore), c.calls);
    EXPECT_EQ(stored(kLocationTrackingUpdatedByShadow), c.markerAfter);
    EXPECT_EQ(logged(kDisabled) - disabledBefore, c.disabledLines);
    // The enabled line is not written during the call itself.
    EXPECT_EQ(logged(kEnabled), enabledBefore);
    // Running the queue lets the deferred enabled line appear, here only in case 2.
    loop->runUntilIdle();
    EXPECT_EQ(logged(kEnabled) - enabledBefore, c.enabledLines);
  }
}

TEST_F(ShadowTest, AStopByTheHostIsNotUndoneByALaterShadow) {
  TokenManager::setLocationTrackingState(false);
  SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  link().updateTracking();
  ASSERT_TRUE(stored(kLocationTrackingUpdatedByShadow));

  // The host starts tracking again and then stops it itself.
  MQTTManager::hostStoppedTracking();
  SharedUtil::setDefaultBoolean(false, kIsLocationTracking);
  TokenManager::setLocationTrackingState(true);
  link().updateTracking();
  loop->runUntilIdle();
  EXPECT_EQ(logged(kEnabled), 0u);
  // Only the first stop reaches the coordinator.
  EXPECT_EQ(journal->items(), Lines{"stopTracking"});
}

TEST_F(ShadowTest, PubSubSwitchDropsAndRestoresTheStreamsOnce) {
  struct Case {
    bool pubSub, marker;
    Lines calls;
    bool markerAfter;
    const char* line;
  };
  // Off drops both streams and sets the marker regardless of its previous value. On restores both
  // streams only when the marker is set, clearing it. On without the marker does nothing and logs
  // nothing.
  const std::vector<Case> cases = {
      {false,
       false,
       {"unsubscribeEvents", "unsubscribeLocation"},
       true,
       "pub sub disabled by shadow"},
      {false,
       true,
       {"unsubscribeEvents", "unsubscribeLocation"},
       true,
       "pub sub disabled by shadow"},
      {true, true, {"subscribeEvents", "subscribeLocation"}, false, "pub sub enabled by shadow"},
      {true, false, {}, false, nullptr},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const auto& c = cases[i];
    TokenManager::setPubSubState(c.pubSub);
    SharedUtil::setDefaultBoolean(c.marker, kPubSubStateUpdatedByShadow);
    const auto journalBefore = journal->size();
    const auto linesBefore = logMessages().size();

    link().updatePubSub();
    EXPECT_EQ(after(journal->items(), journalBefore), c.calls);
    EXPECT_EQ(stored(kPubSubStateUpdatedByShadow), c.markerAfter);
    // Each case writes at most one diagnostic line, compared only against the lines added after
    // the ones already there.
    EXPECT_EQ(after(logMessages(), linesBefore), c.line ? Lines{c.line} : Lines{});
  }
}

}  // namespace
}  // namespace tarvolin::testing
