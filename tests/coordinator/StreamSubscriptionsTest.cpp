// The stream subscriptions with a link that only notes what it is asked: each stream's checks in
// its own order, what is stored, what the link is asked and what is printed and logged.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "coordinator/CoordinatorFixture.hpp"
#include "coordinator/TextArguments.hpp"
#include "messaging/AppUtilisMessaging.hpp"
#include "records/LocationDelegate.hpp"
#include "tarvolin/tarvolin.h"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;

// The single line printed for every refused id, whether it is the user's own, another user's, the
// account's or the project's; ids with '+', '#', '/' or a NUL are refused, as the cases below
// show.
constexpr char kRefusedId[] = "Id can not be used in a topic";

// Notes the six stream operations that subscribe and unsubscribe dispatch to.
class StreamJournalCoordinator final : public OrvaneManager {
 public:
  // Takes the fixture's journal, so these entries land in the same list that linkSince slices.
  explicit StreamJournalCoordinator(std::shared_ptr<Journal> journal)
      : journal_(std::move(journal)) {}
  // Each override only records its name and never calls the base, so dispatch can be checked
  // without touching the link or storage.
  void subscribeEvents() override { journal_->add("subscribeEvents"); }
  void unsubscribeEvents() override { journal_->add("unsubscribeEvents"); }
  void subscribeLocation() override { journal_->add("subscribeLocation"); }
  void unsubscribeLocation() override { journal_->add("unsubscribeLocation"); }
  // The id follows after one space, giving entries such as "subscribeUserLocation V1".
  void subscribeUserLocation(const std::string& id) override {
    journal_->add("subscribeUserLocation " + id);
  }
  void unsubscribeUserLocation(const std::string& id) override {
    journal_->add("unsubscribeUserLocation " + id);
  }

 private:
  // Held shared with the fixture, so the entries stay readable whichever of the two is released
  // first.
  std::shared_ptr<Journal> journal_;
};

class StreamSubscriptionsTest : public CoordinatorFixture {
 protected:
  // The recording link is installed before signIn, so every link call from sign-in onwards goes
  // into the journal.
  void SetUp() override {
    CoordinatorFixture::SetUp();
    MQTTManager::setSharedForTesting(fakeLink);
    signIn();
  }

  /// What happened since `marks`: console lines, link calls and log lines.
  struct Marks {
    // Sizes of the three growing lists at one moment; the *Since helpers return only what was
    // added after it.
    std::size_t console, journal, log;
  };
  Marks mark() const {
    return {console->lines().size(), journal->entries().size(), logMessages().size()};
  }
  // `from` must not exceed all.size(); a mark taken earlier from the same list always satisfies
  // this, because these lists only grow.
  static Lines since(const Lines& all, std::size_t from) {
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
  Lines printedSince(const Marks& m) const { return since(console->lines(), m.console); }
  Lines linkSince(const Marks& m) const { return since(journal->entries(), m.journal); }
  Lines loggedSince(const Marks& m) const { return since(logMessages(), m.log); }

  // A key that was removed reads as false here, as the "offline" case shows after removeKey.
  static bool stored(const char* key) { return SharedUtil::getDefaultBoolean(key); }

  /// The running-trip record a start of the trip makes, at `fix`.
  void started(const std::string& tripId) const {
    // A trip saved as "ongoing" counts as started; an id never saved here, such as T9, is refused
    // with "Trip not yet started".
    TripStorageManager::shared().saveTripData(fix, 0, "2026-01-01T00:00:00.000Z", 0, std::nullopt,
                                              "ongoing", tripId);
  }

  // Built on the journal, so the link's calls ("subscribe events", "unsubscribe events/A1/P1/U1")
  // appear in the same entries as the coordinator's.
  std::shared_ptr<FakeLink> fakeLink = std::make_shared<FakeLink>(journal);
  // A fixed position and timestamp, so every record built from it compares equal from run to run.
  const LocationPtr fix =
      std::make_shared<const Location>(LocationCoordinate2D{52.52, 13.405}, 34.0, 5.0, 3.0,
                                       Location::Timestamp(std::chrono::seconds(1'767'225'600)));
};

// Each case passes one more check than the one before it, so the first failing check decides what
// is printed. Only the listener refusal is logged; the network, pub/sub and id refusals print
// without logging. The last two cases differ only in the link: the link is asked only when
// connected, yet both print success and store the flag.
TEST_F(StreamSubscriptionsTest, EventsCheckNetworkListenerAndPubSubInThatOrder) {
  struct Case {
    const char* name;
    bool network, listener, pubSub, connected;
    const char* accountId;
    Lines printed, link, logged;
    bool on;
  };
  const std::vector<Case> cases = {
      {"offline", false, false, false, true, "A1", {"Network error"}, {}, {}, false},
      {"listener off",
       true,
       false,
       false,
       true,
       "A1",
       {"Listener not enabled"},
       {},
       {"Event Subscribe : false         Listener not enabled"},
       false},
      {"before the account's pub/sub state",
       true,
       true,
       false,
       true,
       "A1",
       {"Pub/Sub feature not enabled"},
       {},
       {},
       false},
      {"an account id that cannot stand in a topic",
       true,
       true,
       true,
       true,
       "A+",
       {kRefusedId},
       {},
       {},
       false},
      {"link down: subscribed at the next connection",
       true,
       true,
       true,
       false,
       "A1",
       {"Subscribed successfully"},
       {},
       {"Event Subscribe : true"},
       true},
      {"link up",
       true,
       true,
       true,
       true,
       "A1",
       {"Subscribed successfully"},
       {"subscribe events"},
       {"Event Subscribe : true"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the flag off, so `on` shows only what this one call stored.
    SharedUtil::removeKey(kEventListenerSubscribe);
    network->setConnection(c.network ? platform::ConnectionKind::Wifi
                                     : platform::ConnectionKind::Unavailable);
    TokenManager::setEventListener(c.listener);
    TokenManager::setPubSubState(c.pubSub);
    TokenManager::setAccountId(c.accountId);
    // Only "link up" expects a link call; "link down" relies on the flag being picked up at the
    // next connection.
    fakeLink->connected = c.connected;
    const auto m = mark();
    Tarvolin::subscribe(TarvolinSubscribe::events, "U1");
    EXPECT_EQ(printedSince(m), c.printed);
    EXPECT_EQ(linkSince(m), c.link);
    EXPECT_EQ(loggedSince(m), c.logged);
    EXPECT_EQ(stored(kEventListenerSubscribe), c.on);
  }
}

// Pub/sub is checked before the listener here, the opposite of the events order, and the network
// stays unavailable for every case, yet the last case succeeds.
TEST_F(StreamSubscriptionsTest, OwnPositionsCheckPubSubThenTheListenerAndNeedNoNetwork) {
  struct Case {
    const char* name;
    bool pubSub, listener;
    Lines printed, logged;
    bool on;
  };
  const std::vector<Case> cases = {
      {"pub/sub off", false, false, {"Pub/Sub feature not enabled"}, {}, false},
      {"listener off",
       true,
       false,
       {"Listener not enabled"},
       {"Location Subscribe : false    Listener not enabled"},
       false},
      {"offline and allowed",
       true,
       true,
       {"Subscribed successfully"},
       {"Location Subscribe : true"},
       true},
  };
  network->setConnection(platform::ConnectionKind::Unavailable);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TokenManager::setPubSubState(c.pubSub);
    TokenManager::setLocationListener(c.listener);
    const auto m = mark();
    Tarvolin::subscribe(TarvolinSubscribe::location, "U1");
    EXPECT_EQ(printedSince(m), c.printed);
    EXPECT_EQ(loggedSince(m), c.logged);
    // Subscribing to one's own positions never asks the link, whatever the outcome.
    EXPECT_TRUE(linkSince(m).empty());
    EXPECT_EQ(stored(kLocationListenerSubscribe), c.on);
  }

  // Off again with no checks at all, even with pub/sub off.
  TokenManager::setPubSubState(false);
  // Pub/sub is off, yet the unsubscribe still succeeds and logs, because turning the stream off
  // runs no checks.
  const auto m = mark();
  Tarvolin::unsubscribe(TarvolinSubscribe::location, "U1");
  EXPECT_EQ(printedSince(m), Lines{"Unsubscribed successfully"});
  EXPECT_EQ(loggedSince(m), Lines{"Location Subscribe : false"});
  EXPECT_FALSE(stored(kLocationListenerSubscribe));
}

// Unsubscribing from events refuses only when offline. With the network up, the link is asked to
// unsubscribe whether or not it is connected, using the full topic built from account A1, project
// P1 and user U1.
TEST_F(StreamSubscriptionsTest, UnsubscribingEventsNeedsTheNetworkAndUnsubscribesWhateverTheLink) {
  SharedUtil::setDefaultBoolean(true, kEventListenerSubscribe);
  network->setConnection(platform::ConnectionKind::Unavailable);
  auto m = mark();
  Tarvolin::unsubscribe(TarvolinSubscribe::events, "U1");
  EXPECT_EQ(printedSince(m), Lines{"Network error"});
  // The refused unsubscribe leaves the stored flag as it was.
  EXPECT_TRUE(stored(kEventListenerSubscribe));

  network->setConnection(platform::ConnectionKind::Cellular);
  m = mark();
  Tarvolin::unsubscribe(TarvolinSubscribe::events, "U1");
  EXPECT_EQ(printedSince(m), Lines{"Unsubscribed successfully"});
  EXPECT_EQ(linkSince(m), Lines{"unsubscribe events/A1/P1/U1"});
  EXPECT_EQ(loggedSince(m), Lines{"Event Subscribe : false"});
  EXPECT_FALSE(stored(kEventListenerSubscribe));

  // With an id that cannot stand in a topic nothing is unsubscribed, but the stream goes off.
  SharedUtil::setDefaultBoolean(true, kEventListenerSubscribe);
  // A project id with '#' makes the topic unusable: the link is not asked, but the flag is still
  // cleared.
  TokenManager::setProjectId("P#");
  m = mark();
  Tarvolin::unsubscribe(TarvolinSubscribe::events, "U1");
  EXPECT_EQ(printedSince(m), Lines{kRefusedId});
  EXPECT_TRUE(linkSince(m).empty());
  EXPECT_FALSE(stored(kEventListenerSubscribe));
}

// Following sends the whole list each time, so re-following V1 asks the link again with "V1 V2"
// while the list keeps one entry per id. Unfollowing asks the link to drop that one topic even for
// V9, which was never followed. The stored flag goes off, with a log line, only when the list
// becomes empty.
TEST_F(StreamSubscriptionsTest, FollowedUsersAreListedOnceAndAllSubscribedAgainEachTime) {
  TokenManager::setPubSubState(true);
  struct Step {
    bool follow;
    const char* id;
    Lines link;
    Lines list;
    bool on;
    Lines logged;
  };
  const std::vector<Step> steps = {
      {true, "V1", {"subscribe users V1"}, {"V1"}, true, {"User Location Subscribe : true    V1"}},
      {true,
       "V2",
       {"subscribe users V1 V2"},
       {"V1", "V2"},
       true,
       {"User Location Subscribe : true    V2"}},
      {true,
       "V1",
       {"subscribe users V1 V2"},
       {"V1", "V2"},
       true,
       {"User Location Subscribe : true    V1"}},
      {false, "V9", {"unsubscribe users/V9/locations"}, {"V1", "V2"}, true, {}},
      {false, "V1", {"unsubscribe users/V1/locations"}, {"V2"}, true, {}},
      {false,
       "V2",
       {"unsubscribe users/V2/locations"},
       {},
       false,
       {"User Location Subscribe : false"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.follow ? "follow " : "unfollow ") + step.id);
    const auto m = mark();
    if (step.follow) {
      Tarvolin::subscribe(TarvolinSubscribe::location, step.id);
    } else {
      // With another user's id, "both" goes to the followed-user path, just as "location" does.
      Tarvolin::unsubscribe(TarvolinSubscribe::both, step.id);
    }
    // Following and unfollowing print nothing on success.
    EXPECT_TRUE(printedSince(m).empty());
    EXPECT_EQ(linkSince(m), step.link);
    EXPECT_EQ(AppUtilis::getUserSubscribe(), step.list);
    EXPECT_EQ(stored(kLocationUserSubscribe), step.on);
    EXPECT_EQ(loggedSince(m), step.logged);
  }
}

// Network is checked first, then pub/sub, then the id, as the offline and pub/sub cases with a
// valid id show.
TEST_F(StreamSubscriptionsTest, OtherUsersAreRefusedOfflineWithoutPubSubAndForIdsOutsideATopic) {
  struct Case {
    const char* name;
    bool network, pubSub;
    std::string id;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"offline", false, true, "V1", "Network error"},
      {"pub/sub off", true, false, "V1", "Pub/Sub feature not enabled"},
      {"a wildcard", true, true, "+", kRefusedId},
      {"a multi-level wildcard", true, true, "V#", kRefusedId},
      {"a level separator", true, true, "V1/locations/x", kRefusedId},
      {"a NUL", true, true, std::string("V\0", 2), kRefusedId},
  };
  // The list starts with V0, so each refusal can be seen leaving it untouched and never setting
  // kLocationUserSubscribe.
  SharedUtil::setDefaultArray({"V0"}, kSaveUserSubscribe);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network->setConnection(c.network ? platform::ConnectionKind::Wifi
                                     : platform::ConnectionKind::Unavailable);
    TokenManager::setPubSubState(c.pubSub);
    const auto m = mark();
    Tarvolin::subscribe(TarvolinSubscribe::both, c.id);
    EXPECT_EQ(printedSince(m), Lines{c.printed});
    EXPECT_TRUE(linkSince(m).empty());
    EXPECT_EQ(AppUtilis::getUserSubscribe(), Lines{"V0"});
    EXPECT_FALSE(stored(kLocationUserSubscribe));
  }
}

// Dispatch depends on the kind and on whether the id exactly equals the signed-in user's. For the
// own id, "both" and any kind outside the enum, such as 7, call the events and location operations
// in that order. For another id, "events" does nothing and every other kind follows that user.
TEST_F(StreamSubscriptionsTest, SubscribeDispatchesByKindAndWhetherTheIdIsTheOwnOne) {
  OrvaneManager::setSharedForTesting(std::make_shared<StreamJournalCoordinator>(journal));
  // A value outside the enum, used to show it is handled like "both".
  const auto anyOther = static_cast<TarvolinSubscribe>(7);
  struct Case {
    TarvolinSubscribe kind;
    const char* id;
    Lines subscribed, unsubscribed;
  };
  const std::vector<Case> cases = {
      {TarvolinSubscribe::location, "U1", {"subscribeLocation"}, {"unsubscribeLocation"}},
      {TarvolinSubscribe::location,
       "V1",
       {"subscribeUserLocation V1"},
       {"unsubscribeUserLocation V1"}},
      {TarvolinSubscribe::events, "U1", {"subscribeEvents"}, {"unsubscribeEvents"}},
      {TarvolinSubscribe::events, "V1", {}, {}},
      {TarvolinSubscribe::both,
       "U1",
       {"subscribeEvents", "subscribeLocation"},
       {"unsubscribeEvents", "unsubscribeLocation"}},
      {TarvolinSubscribe::both, "V1", {"subscribeUserLocation V1"}, {"unsubscribeUserLocation V1"}},
      {anyOther,
       "U1",
       {"subscribeEvents", "subscribeLocation"},
       {"unsubscribeEvents", "unsubscribeLocation"}},
      {TarvolinSubscribe::both,
       "u1",
       {"subscribeUserLocation u1"},  // ids compare exactly
       {"unsubscribeUserLocation u1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + c.id);
    auto m = mark();
    Tarvolin::subscribe(c.kind, c.id);
    EXPECT_EQ(linkSince(m), c.subscribed);
    m = mark();
    Tarvolin::unsubscribe(c.kind, c.id);
    EXPECT_EQ(linkSince(m), c.unsubscribed);
  }

  // An empty id ends the call with a line of its own; without a user every id is another's.
  auto m = mark();
  Tarvolin::subscribe(TarvolinSubscribe::both, "");
  Tarvolin::unsubscribe(TarvolinSubscribe::location, "");
  EXPECT_EQ(printedSince(m), (Lines{"Data not found", "Data not found"}));
  EXPECT_TRUE(linkSince(m).empty());
  // Once the user id is removed, "U1" no longer matches, so it is followed as another user.
  SharedUtil::removeKey(kUserId);
  m = mark();
  Tarvolin::subscribe(TarvolinSubscribe::location, "U1");
  EXPECT_EQ(linkSince(m), Lines{"subscribeUserLocation U1"});
}

// Only one trip can be subscribed at a time. Subscribing again, even to the same T1, is refused
// and keeps T1. Unsubscribing clears the stored trip whatever id is given (T7 here), after which
// T2 can be subscribed.
TEST_F(StreamSubscriptionsTest, OneStartedTripAtATimeHasItsStatusSubscribed) {
  started("T1");
  started("T2");
  struct Step {
    bool subscribe;
    const char* id;
    const char* printed;
    const char* stored;
  };
  const std::vector<Step> steps = {
      {true, "T9", "Trip not yet started", ""},
      {true, "T1", "Subscribed successfully", "T1"},
      {true, "T1", "Multiple trips can not be subscribed", "T1"},
      {true, "T2", "Multiple trips can not be subscribed", "T1"},
      {false, "T7", "Unsubscribed successfully", ""},
      {true, "T2", "Subscribed successfully", "T2"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.subscribe ? "subscribe " : "unsubscribe ") + step.id);
    const auto m = mark();
    if (step.subscribe) {
      Tarvolin::subscribeTripStatus(step.id);
    } else {
      Tarvolin::unsubscribeTripStatus(step.id);
    }
    EXPECT_EQ(printedSince(m), Lines{step.printed});
    EXPECT_EQ(TokenManager::getSubcribeTripStatusListener(), step.stored);
  }
}

// The id is not used: whatever text the host gives, from C++ or from C, ends the pushes, also
// one that every other door refuses.
TEST_F(StreamSubscriptionsTest, AnyTextUnsubscribesTheTripStatusFromEitherDoor) {
  started("T1");
  // The literal is split so that the hex escape \xff stops before the '1'.
  const std::string notUtf8 =
      "T\xff"
      "1";
  // One byte more than TextArguments::kMostBytes allows.
  const std::string overBound(TextArguments::kMostBytes + 1, 'T');
  const struct {
    const char* name;
    std::function<void()> call;
  } rows[] = {
      {"not UTF-8, from C++", [&] { Tarvolin::unsubscribeTripStatus(notUtf8); }},
      {"not UTF-8, from C", [&] { tarvolin_unsubscribeTripStatus(notUtf8.c_str()); }},
      {"over the bound, from C++", [&] { Tarvolin::unsubscribeTripStatus(overBound); }},
      {"over the bound, from C", [&] { tarvolin_unsubscribeTripStatus(overBound.c_str()); }},
      {"none, from C", [] { tarvolin_unsubscribeTripStatus(nullptr); }},
      {"another trip's, from C++", [] { Tarvolin::unsubscribeTripStatus("T7"); }},
  };
  // Each row first re-subscribes T1 and shows that one update pushes one status. After the call it
  // shows that the next update pushes none.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Tarvolin::subscribeTripStatus("T1");
    ASSERT_EQ(TokenManager::getSubcribeTripStatusListener(), "T1");
    const auto pushed = delegate->tripStatuses().size();
    LocationDelegate::sharedInstance().updateLocation(fix, "S");
    ASSERT_EQ(delegate->tripStatuses().size(), pushed + 1);

    const auto m = mark();
    row.call();
    EXPECT_EQ(printedSince(m), Lines{"Unsubscribed successfully"});
    EXPECT_EQ(TokenManager::getSubcribeTripStatusListener(), "");
    LocationDelegate::sharedInstance().updateLocation(fix, "S");
    EXPECT_EQ(delegate->tripStatuses().size(), pushed + 1);
  }
}

// Two threads follow 25 ids each; ending with all 50 shows that concurrent follows lose no update
// to the stored list. Unfollowing all 50 from two threads empties the list and turns the stored
// flag off.
TEST_F(StreamSubscriptionsTest, FollowsFromTwoThreadsKeepEveryId) {
  network->setConnection(platform::ConnectionKind::Wifi);
  TokenManager::setPubSubState(true);
  const auto follow = [](char prefix) {
    for (int i = 0; i < 25; ++i) {
      Tarvolin::subscribe(TarvolinSubscribe::location, prefix + std::to_string(i));
    }
  };
  std::thread first(follow, 'V');
  std::thread second(follow, 'W');
  first.join();
  second.join();
  auto followed = AppUtilis::getUserSubscribe();
  EXPECT_EQ(followed.size(), 50u);
  std::thread unfollow([] {
    for (int i = 0; i < 25; ++i)
      Tarvolin::unsubscribe(TarvolinSubscribe::location, "V" + std::to_string(i));
  });
  for (int i = 0; i < 25; ++i)
    Tarvolin::unsubscribe(TarvolinSubscribe::location, "W" + std::to_string(i));
  unfollow.join();
  EXPECT_TRUE(AppUtilis::getUserSubscribe().empty());
  EXPECT_FALSE(stored(kLocationUserSubscribe));
}

}  // namespace
}  // namespace tarvolin::testing
