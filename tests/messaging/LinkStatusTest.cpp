#include <gtest/gtest.h>

#include <map>
#include <set>

#include "messaging/FakeIotMessaging.hpp"
#include "messaging/LinkFixture.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
using platform::MqttStatus;
using Lines = std::vector<std::string>;
using Acknowledgement = MQTTManager::Acknowledgement;

std::string said(Acknowledgement answer) {
  switch (answer) {
    case Acknowledgement::Acknowledged:
      return "Acknowledged";
    case Acknowledgement::SessionEnded:
      return "SessionEnded";
    case Acknowledgement::Overdue:
      return "Overdue";
    case Acknowledgement::AcknowledgedLate:
      return "AcknowledgedLate";
  }
  return {};
}

class LinkStatusTest : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    deploy("https://iot.tarvolin.example/");
    platform::Environment::current().setIotMessaging(messaging);
  }

  std::size_t attempts() const { return messaging->registrations().size(); }
  void report(MqttStatus status) {
    messaging->latest()->report(status);
    loop->runUntilIdle();
  }
  void connect() {
    link().connect();
    loop->runUntilIdle();
  }

  std::shared_ptr<FakeIotMessaging> messaging = std::make_shared<FakeIotMessaging>();
};

TEST_F(LinkStatusTest, ReconnectsAtOnceAfterADropThenBacksOffUntilASessionStaysUp) {
  struct Drop {
    platform::Duration upFor;
    platform::Duration wait;
    platform::Duration wallClockMoved = 0s;  // as the session comes up
  };
  const std::vector<Drop> drops = {
      {5s, 0s},
      {5s, 1s},
      {1s, 2s},
      {0s, 4s},
      {1s, 8s},
      {1s, 16s},
      {1s, 32s},
      {1s, 60s},
      {1s, 60s},
      {30s, 0s},  // a session that stayed up resets the wait
      {29s, 1s},
      // The time a session stayed up is the time that passed, whatever the wall clock says.
      {5s, 2s, 1h},
      {30s, 0s, -1h},
  };
  connect();
  ASSERT_EQ(attempts(), 1u);
  report(MqttStatus::Connected);
  for (std::size_t i = 0; i < drops.size(); ++i) {
    SCOPED_TRACE("drop " + std::to_string(i));
    const auto& drop = drops[i];
    loop->moveWallClockBy(drop.wallClockMoved);
    loop->advanceBy(drop.upFor);
    const auto before = attempts();
    report(MqttStatus::Disconnected);
    EXPECT_FALSE(link().connected);
    if (drop.wait > 0s) {
      EXPECT_EQ(attempts(), before);
      connect();  // a caller's connect does not cut the wait short
      loop->advanceBy(drop.wait - 1ms);
      EXPECT_EQ(attempts(), before);
      loop->advanceBy(1ms);
    }
    ASSERT_EQ(attempts(), before + 1);
    report(MqttStatus::Connected);
    ASSERT_TRUE(link().connected);
  }
  std::set<std::string> userNames;
  for (const auto& registration : messaging->registrations()) {
    userNames.insert(registration.manager->mqtt.username);
  }
  EXPECT_EQ(userNames.size(), attempts());
}

TEST_F(LinkStatusTest, OneAttemptAtATimeAndNoneWithoutAUserId) {
  SharedUtil::removeKey(kUserId);
  connect();
  EXPECT_EQ(attempts(), 0u);

  TokenManager::setUserId("U1");
  connect();
  connect();
  link().networkReturned();  // nor does the network coming back while an attempt runs
  loop->runUntilIdle();
  EXPECT_EQ(attempts(), 1u);
  report(MqttStatus::Connected);
  connect();  // connected as the stored user: nothing
  loop->runUntilIdle();
  EXPECT_EQ(attempts(), 1u);
  EXPECT_EQ(messaging->latest()->disconnects(), 0);

  // A drop after logout stays down.
  SharedUtil::removeKey(kUserId);
  report(MqttStatus::Disconnected);
  EXPECT_EQ(attempts(), 1u);
  EXPECT_FALSE(link().connected);
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(LinkStatusTest, AFailedAttemptIsFollowedByTheNextOnTheBackOffWithoutACaller) {
  // Every way an attempt can fail, in a row: each failure waits like a quick drop, longer each
  // time, and then the link tries again by itself.
  struct Failure {
    const char* name;
    bool inIdentityStep;  // the attempt fails before a client is made
    MqttStatus outcome;
    platform::Duration wait;
  };
  const std::vector<Failure> failures = {
      {"refused", false, MqttStatus::ConnectionRefused, 1s},
      {"connection error", false, MqttStatus::ConnectionError, 2s},
      {"identity step", true, MqttStatus::Unknown, 4s},
      {"no session within the connect timeout", false, MqttStatus::ConnectionError, 8s},
      {"refused", false, MqttStatus::ConnectionRefused, 16s},
      {"refused", false, MqttStatus::ConnectionRefused, 32s},
      {"refused", false, MqttStatus::ConnectionRefused, 60s},
      {"refused", false, MqttStatus::ConnectionRefused, 60s},
  };
  // Attempts made: registrations, and identity steps that failed before one.
  const auto tries = [this] { return attempts() + console->lines().size(); };
  connect();
  for (std::size_t i = 0; i < failures.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + " " + failures[i].name);
    if (!failures[i].inIdentityStep) report(failures[i].outcome);
    const bool nextInIdentity = i + 1 < failures.size() && failures[i + 1].inIdentityStep;
    messaging->identity->setFailure(nextInIdentity ? std::optional<std::string>("offline")
                                                   : std::nullopt);
    const auto before = tries();
    connect();  // a caller's connect does not cut the wait short
    loop->advanceBy(failures[i].wait - 1ms);
    EXPECT_EQ(tries(), before);
    loop->advanceBy(1ms);
    EXPECT_EQ(tries(), before + 1);
  }
  report(MqttStatus::Connected);
  EXPECT_TRUE(link().connected);

  // A session that stayed up starts the back-off over: the drop reconnects at once. A logout
  // then ends the retries: the wait runs out and nothing is attempted.
  loop->advanceBy(30s);
  report(MqttStatus::Disconnected);
  const auto before = tries();
  SharedUtil::removeKey(kUserId);
  report(MqttStatus::ConnectionRefused);
  loop->advanceBy(120s);
  EXPECT_EQ(tries(), before);
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(LinkStatusTest, TheNetworkComingBackEndsTheWaitAndStartsTheBackOffOver) {
  connect();
  for (int i = 0; i < 4; ++i) {  // waits of 1 s, 2 s, 4 s, then 8 s pending
    report(MqttStatus::ConnectionRefused);
    if (i < 3) loop->advanceBy(std::chrono::seconds(1 << i));
  }
  const auto before = attempts();
  link().networkReturned();
  loop->runUntilIdle();
  EXPECT_EQ(attempts(), before + 1);
  EXPECT_EQ(loop->activeTimers(), 0u);  // the pending wait is gone

  // Failing again, the link waits as after a first failure.
  report(MqttStatus::ConnectionError);
  loop->advanceBy(999ms);
  EXPECT_EQ(attempts(), before + 1);
  loop->advanceBy(1ms);
  EXPECT_EQ(attempts(), before + 2);

  // Connected, the network coming back attempts nothing but replays what was queued meanwhile;
  // the next drop reconnects at once.
  report(MqttStatus::Connected);
  const auto replays = journal->size();
  link().networkReturned();
  loop->runUntilIdle();
  EXPECT_EQ(attempts(), before + 2);
  EXPECT_EQ(journal->size(), replays + 1);
  report(MqttStatus::Disconnected);
  EXPECT_EQ(attempts(), before + 3);
}

TEST_F(LinkStatusTest, ARequestedDisconnectReconnectsAtOnceWhileAUserIdIsStored) {
  link().disconnect();  // not connected: nothing
  connect();
  report(MqttStatus::Connected);
  const auto first = messaging->latest();
  EXPECT_EQ(first->disconnects(), 0);

  // Two quick unrequested drops would make the next one wait; a requested one never does.
  report(MqttStatus::Disconnected);
  report(MqttStatus::Connected);
  link().disconnect();
  loop->runUntilIdle();
  EXPECT_EQ(messaging->latest()->disconnects(), 1);
  EXPECT_TRUE(link().connected);  // until the client reports the drop
  report(MqttStatus::Disconnected);
  EXPECT_EQ(attempts(), 3u);
  report(MqttStatus::Connected);

  // The logout wipe removes the user id first: the link stays down.
  SharedUtil::removeKey(kUserId);
  link().disconnect();
  loop->runUntilIdle();
  report(MqttStatus::Disconnected);
  EXPECT_EQ(attempts(), 3u);
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(LinkStatusTest, AnotherUserComesInAfterTheSessionOfThePreviousOneEnds) {
  connect();
  report(MqttStatus::Connected);
  const auto first = messaging->latest();

  TokenManager::setUserId("U2");
  connect();
  EXPECT_EQ(first->disconnects(), 1);
  EXPECT_EQ(attempts(), 1u);
  report(MqttStatus::Disconnected);
  ASSERT_EQ(attempts(), 2u);
  EXPECT_EQ(messaging->latest()->connects().at(0).clientId, std::string("U2_") + kVendorId);

  // A logout while an attempt runs: the session that comes up is ended and not resumed.
  SharedUtil::removeKey(kUserId);
  const auto replays = journal->size();
  report(MqttStatus::Connected);
  EXPECT_EQ(messaging->latest()->disconnects(), 1);
  EXPECT_FALSE(link().connected);
  // No shadow request and no replay for an identity that is gone.
  EXPECT_TRUE(messaging->latest()->operations().empty());
  EXPECT_EQ(journal->size(), replays);
  report(MqttStatus::Disconnected);
  EXPECT_EQ(attempts(), 2u);
}

TEST_F(LinkStatusTest, TheConnectedStatusMarksTheLinkAndRestoresSubscriptionsBeforeTheReplay) {
  SharedUtil::setDefaultBoolean(true, kEventListenerSubscribe);
  SharedUtil::setDefaultBoolean(true, kLocationUserSubscribe);
  SharedUtil::setDefaultArray({"U2", "U3"}, kSaveUserSubscribe);
  connect();
  EXPECT_TRUE(messaging->latest()->operations().empty());
  // Statuses reported on another thread take effect on the main queue.
  std::thread([&] { messaging->latest()->report(MqttStatus::Connected); }).join();
  EXPECT_FALSE(link().connected);
  loop->runUntilIdle();
  EXPECT_TRUE(link().connected);
  EXPECT_EQ(messaging->latest()->operations(),
            (std::vector<std::string>{
                "subscribe $aws/things/account_A1/shadow/get/accepted q0",
                "publish $aws/things/account_A1/shadow/get q1 ", "subscribe events/A1/P1/U1 q0",
                "subscribe users/U2/locations q0", "subscribe users/U3/locations q0"}));
  EXPECT_EQ(journal->items(), std::vector<std::string>{"replay while connected"});

  // Each connected status starts over; without the stored flags nothing is re-subscribed.
  SharedUtil::setDefaultBoolean(false, kEventListenerSubscribe);
  SharedUtil::setDefaultBoolean(false, kLocationUserSubscribe);
  report(MqttStatus::Disconnected);
  report(MqttStatus::Connected);
  EXPECT_EQ(messaging->latest()->operations(),
            (std::vector<std::string>{"subscribe $aws/things/account_A1/shadow/get/accepted q0",
                                      "publish $aws/things/account_A1/shadow/get q1 "}));
  EXPECT_EQ(journal->items(),
            (std::vector<std::string>{"replay while connected", "replay while connected"}));
}

TEST_F(LinkStatusTest, TheHandOverAnswerAlwaysComesBeforeTheAcknowledgement) {
  connect();
  report(MqttStatus::Connected);
  TokenManager::setPubSubState(true);
  auto manager = messaging->latest();
  manager->acknowledgeAtOnce = true;
  Lines heard;
  const auto publish = [&] {
    link().publish(
        "{}",
        [&](bool handedOver) { heard.push_back("handed over " + std::to_string(handedOver)); },
        [&](Acknowledgement answer) { heard.push_back(said(answer)); });
  };
  publish();
  EXPECT_EQ(heard, (Lines{"handed over 1", "Acknowledged"}));

  // A stored id that cannot stand in the topic: refused at hand-over, nothing sent.
  heard.clear();
  const auto sent = manager->operations().size();
  TokenManager::setProjectId("P/1");
  publish();
  EXPECT_EQ(heard, Lines{"handed over 0"});
  EXPECT_EQ(manager->operations().size(), sent);
  EXPECT_EQ(console->lines(),
            Lines{"MQTT publish refused: a stored id holds '+', '#', '/' or NUL"});
}

TEST_F(LinkStatusTest, OneSweepFindsThePublishesLeftUnacknowledgedPastTheBound) {
  connect();
  report(MqttStatus::Connected);
  TokenManager::setPubSubState(true);
  const auto manager = messaging->latest();
  const auto bound = link().acknowledgementBound();
  const auto timers = loop->activeTimers();
  std::map<int, Lines> heard;
  const auto publish = [&](int n) {
    link().publish(
        "{}", [](bool) {},
        [&heard, n](Acknowledgement answer) { heard[n].push_back(said(answer)); });
  };

  // Acknowledged in time: heard at once, with nothing left for the main queue to do, and the
  // publishes waiting together share one sweep.
  for (int n = 0; n < 3; ++n) publish(n);
  EXPECT_EQ(loop->activeTimers(), timers + 1);
  manager->answerAll(true);
  EXPECT_EQ(loop->pendingTasks(), 0u);
  EXPECT_EQ(heard, (std::map<int, Lines>{
                       {0, {"Acknowledged"}}, {1, {"Acknowledged"}}, {2, {"Acknowledged"}}}));

  // Left unanswered: overdue at the first sweep once the bound has passed; an acknowledgement
  // after that follows on the main queue, a session's end after that says nothing.
  heard.clear();
  publish(3);
  publish(4);
  loop->advanceBy(bound - 1ms);
  EXPECT_TRUE(heard.empty());
  loop->advanceBy(MQTTManager::kAcknowledgementSweep);
  EXPECT_EQ(heard, (std::map<int, Lines>{{3, {"Overdue"}}, {4, {"Overdue"}}}));
  EXPECT_EQ(loop->activeTimers(), timers);  // nothing waits for a sweep any more
  manager->answerAll(true);
  loop->runUntilIdle();
  EXPECT_EQ(heard[3], (Lines{"Overdue", "AcknowledgedLate"}));
  publish(5);
  loop->advanceBy(bound + MQTTManager::kAcknowledgementSweep);
  report(MqttStatus::Disconnected);
  manager->answerAll(false);
  loop->runUntilIdle();
  EXPECT_EQ(heard[5], Lines{"Overdue"});
}

TEST_F(LinkStatusTest, APublishIsOverdueAtTheBoundWhereverTheWallClockIsSet) {
  connect();
  report(MqttStatus::Connected);
  TokenManager::setPubSubState(true);
  const auto bound = link().acknowledgementBound();
  for (const platform::Duration moved : {platform::Duration(-1h), platform::Duration(1h)}) {
    SCOPED_TRACE("wall clock moved by " + std::to_string(moved / 1s) + " s");
    Lines heard;
    const auto handedOver = loop->steadyNow();
    link().publish(
        "{}", [](bool) {}, [&](Acknowledgement answer) { heard.push_back(said(answer)); });
    loop->moveWallClockBy(moved);
    loop->advanceBy(bound - 1ms);
    EXPECT_TRUE(heard.empty());
    loop->advanceBy(1ms);
    while (heard.empty() && loop->steadyNow() - handedOver < 2h) loop->advanceBy(1s);
    const auto after = loop->steadyNow() - handedOver;
    RecordProperty(moved < 0s ? "overdueAfterMsClockSetBack" : "overdueAfterMsClockSetForward",
                   static_cast<int>(after / 1ms));
    EXPECT_EQ(heard, Lines{"Overdue"});
    EXPECT_LE(after, bound + MQTTManager::kAcknowledgementSweep);
  }
}

TEST_F(LinkStatusTest, NothingIsOfferedToASessionItsClientReportedEnded) {
  connect();
  report(MqttStatus::Connected);
  TokenManager::setPubSubState(true);
  int answers = 0;
  const auto publish = [&] { link().publish("{}", [&](bool) { ++answers; }); };
  publish();
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(link().sessionUp());

  // The client reports the end on its own thread; the main queue has not heard of it yet.
  messaging->latest()->report(MqttStatus::Disconnected);
  EXPECT_TRUE(link().connected);
  EXPECT_FALSE(link().sessionUp());
  publish();
  EXPECT_EQ(answers, 1);  // not offered, as when not connected
  loop->runUntilIdle();
  EXPECT_FALSE(link().connected);

  // The next session is up once connected.
  report(MqttStatus::Connected);
  EXPECT_TRUE(link().sessionUp());
  publish();
  EXPECT_EQ(answers, 2);
}

TEST_F(LinkStatusTest, APublishAReplacedClientStillOwesIsAnsweredOnceAsNotAcknowledged) {
  connect();
  report(MqttStatus::Connected);
  TokenManager::setPubSubState(true);
  const auto first = messaging->latest();
  Lines heard;
  link().publish(
      "{}", [&](bool handedOver) { heard.push_back("handed over " + std::to_string(handedOver)); },
      [&](Acknowledgement answer) { heard.push_back(said(answer)); });
  EXPECT_EQ(heard, Lines{"handed over 1"});

  // The session ends with the answer still owed, and the reconnection lets its client go: a
  // client that is gone reports nothing more.
  report(MqttStatus::Disconnected);
  ASSERT_EQ(attempts(), 2u);
  EXPECT_EQ(heard, (Lines{"handed over 1", "SessionEnded"}));
  first->answerAll(true);  // too late: the answer was given
  EXPECT_EQ(heard, (Lines{"handed over 1", "SessionEnded"}));
}

}  // namespace
}  // namespace tarvolin::testing
