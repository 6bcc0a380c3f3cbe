/*
 * Tests how LocationGpsData builds a sixteen-member device status and either publishes it on the
 * link or parks it in the settings under kGPSStatus until the broker acknowledges it. The fixture
 * describes the device, moves the loop's clock and stores the user, app and tracking option that
 * each status reads. gpsChange makes a fresh status and decides between publishing and parking;
 * updateGpsOffline replays the parked one. Parking and clearing happen on the main queue, so tests
 * run the loop before reading parked(). A parked status is only removed when it is still the one
 * that was sent, so a newer status survives an older one's outcome.
 */
#include <gtest/gtest.h>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "pipeline/PipelineDoubles.hpp"
#include "pipeline/PipelineFixture.hpp"
#include "support/ScopedTimeZone.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using platform::Value;
using Calls = std::vector<std::string>;

class GpsStatusTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    describeDevice();
    // Moves the clock 250 ms so the first test's expected recorded_at ends in .250Z.
    loop->advanceBy(std::chrono::milliseconds(250));
    SharedUtil::setDefaultString("user-1", kUserId);
    SharedUtil::setDefaultString("app-1", kUserAppId);
    SharedUtil::setDefaultInteger(2, kTrackingOption);
  }

  static LocationGpsData& gps() { return LocationGpsData::sharedInstance(); }
  Value::Dictionary parked() { return SharedUtil::getDefaultDictionary(kGPSStatus); }
  std::vector<std::string> published() const { return doubles.link->messages(); }

  testing::PipelineDoubles doubles;
  // Held for the fixture's lifetime so every status's tz_offset reads "+0530".
  testing::ScopedTimeZone zone{"IST-5:30"};
};

TEST_F(GpsStatusTest, AStatusHasItsSixteenMembersAndAFreshIdEachTime) {
  const auto status = gps().gpsDictionary(true);
  // The expected JSON lists fifteen members; location_id makes the sixteenth and is checked apart
  // because it changes on every call.
  auto message = *platform::toPlainJson(status);
  const auto id = message["location_id"].get<std::string>();
  EXPECT_EQ(id.size(), 24u);
  message.erase("location_id");
  EXPECT_EQ(message, json({{"app_context", "F"},
                           {"app_id", "app-1"},
                           {"battery_remaining", 58},
                           {"bat_saver", true},
                           {"battery_status", "charging"},
                           {"device_manufacturer", "iPhone"},
                           {"device_model", "iPhone 12 Pro Max"},
                           {"gps_status", false},
                           {"location_permission", false},
                           {"network_status", true},
                           {"os_version", "17.2"},
                           {"recorded_at", "2026-01-01T00:00:00.250Z"},
                           {"tracking_mode", "active"},
                           {"tz_offset", "+0530"},
                           {"user_id", "user-1"}}));
  // A second status gets an id different from the first, even within the same clock tick.
  EXPECT_NE(*gps().gpsDictionary(false).at("location_id").text(), id);
  // The argument is what network_status records.
  EXPECT_EQ(gps().gpsDictionary(false).at("network_status"), Value(false));
}

TEST_F(GpsStatusTest, AStatusIsPublishedOrParkedByNetworkAndLink) {
  const struct Case {
    const char* name;
    bool online;
    bool connected;
    Calls calls;
    bool parked;
  } cases[] = {
      {"offline", false, true, {}, true},
      {"online, link up", true, true, {"publish"}, false},
      // Not lost while the link is down: it waits like an offline one.
      {"online, link down", true, false, {"connect"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedUtil::removeKey(kGPSStatus);
    // Only journal entries made after this index belong to the current case.
    const auto before = doubles.journal->entries().size();
    doubles.link->connected = c.connected;

    gps().gpsChange(c.online);

    const auto all = doubles.journal->entries();
    EXPECT_EQ(Calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.calls);
    if (!c.calls.empty() && c.calls[0] == "publish") {
      const auto text = published().back();
      // A newline followed by two spaces and a quote occurs only in indented JSON output.
      EXPECT_NE(text.find("\n  \""), std::string::npos) << text;  // pretty-printed
      EXPECT_EQ(json::parse(text).size(), 16u);
    }
    if (c.parked) {
      EXPECT_EQ(parked().size(), 16u);
      // The parked status keeps the network state gpsChange was given, so an online status parked
      // for a down link says true.
      EXPECT_EQ(parked().at("network_status"), Value(c.online));
    } else {
      EXPECT_TRUE(parked().empty());
    }
  }

  // Only the latest status waits.
  gps().gpsChange(false);
  const auto first = parked();
  // A second later recorded_at differs, so the second offline status replaces the first instead of
  // being kept beside it.
  loop->advanceBy(std::chrono::seconds(1));
  gps().gpsChange(false);
  EXPECT_NE(parked(), first);
}

TEST_F(GpsStatusTest, AFreshStatusTheLinkRefusesOrTheBrokerNeverAcknowledgesIsParked) {
  using Answer = testing::RecordingLink::Answer;
  // The time the link waits for an acknowledgement before treating a publish as unacknowledged.
  const auto bound = MQTTManager::sharedInstance().acknowledgementBound();
  const struct Case {
    const char* name;
    Answer answer;
    bool pubSub;
    std::function<void()> then;  // what follows the hand-over
    bool parked;
  } cases[] = {
      {"acknowledged", Answer::Taken, true, [&] { doubles.link->acknowledge(true); }, false},
      {"refused by the client", Answer::Refused, true, [] {}, true},
      {"the link dropped during the publish", Answer::Dropped, true, [] {}, true},
      {"the link dropped and came back", Answer::Bounced, true, [] {}, true},
      {"not offered: pub/sub is off", Answer::NotOffered, false, [] {}, false},
      {"the session ended first", Answer::Taken, true, [&] { doubles.link->acknowledge(false); },
       true},
      {"no acknowledgement within the bound", Answer::Taken, true,
       [&] {
         // Past the bound the status is already parked; a session ending afterwards must not alter
         // it.
         loop->advanceBy(bound);
         doubles.link->acknowledge(false);  // the session ends later: nothing changes
       },
       true},
      {"acknowledged after the bound", Answer::Taken, true,
       [&] {
         loop->advanceBy(bound);
         // Parked once the bound passed, then the late acknowledgement still clears it.
         EXPECT_EQ(parked().size(), 16u);
         doubles.link->acknowledge(true);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedUtil::removeKey(kGPSStatus);
    TokenManager::setPubSubState(c.pubSub);
    doubles.link->connected = true;
    doubles.link->answer = c.answer;
    const auto sent = published().size();

    gps().gpsChange(true);
    // Every case hands exactly one message to the link, including the one whose answer is
    // NotOffered.
    ASSERT_EQ(published().size(), sent + 1);
    c.then();
    // Lets the main-queue work that parks or clears the status run.
    loop->runUntilIdle();

    if (c.parked) {
      ASSERT_EQ(parked().size(), 16u);
      // The parked status is exactly what was sent, not one rebuilt at parking time.
      EXPECT_EQ(*platform::fromPlainJson(json::parse(published().back())), Value(parked()));
    } else {
      EXPECT_TRUE(parked().empty());
    }
    // Nothing waits any more once the link's sweep after the bound found nothing to wait for.
    loop->advanceBy(bound);
    // Past the bound no timer remains, whatever the case's outcome.
    EXPECT_EQ(loop->activeTimers(), 0u);
  }

  // A status made meanwhile is newer: the older one's failure leaves it in place.
  doubles.link->answer = Answer::Taken;
  gps().gpsChange(true);
  loop->advanceBy(std::chrono::seconds(1));
  gps().gpsChange(false);
  const auto newer = parked();
  // The older status's session ends unacknowledged; the newer parked status must be left as it is.
  doubles.link->acknowledge(false);
  loop->runUntilIdle();
  EXPECT_EQ(parked(), newer);
}

TEST_F(GpsStatusTest, AParkedStatusIsClearedOnceTheBrokerAcknowledgedIt) {
  doubles.link->connected = true;
  gps().updateGpsOffline();  // nothing parked: nothing sent
  // An empty dictionary under the key is treated like no key: nothing is published.
  SharedUtil::setDefaultDictionary({}, kGPSStatus);
  gps().updateGpsOffline();
  EXPECT_TRUE(published().empty());

  gps().gpsChange(false);
  const auto status = parked();
  gps().updateGpsOffline();
  ASSERT_EQ(published().size(), 1u);
  // The replay sends the parked status unchanged.
  EXPECT_EQ(*platform::fromPlainJson(json::parse(published()[0])), Value(status));

  // Not acknowledged: it stays for the next replay.
  doubles.link->acknowledge(false);
  loop->runUntilIdle();
  EXPECT_EQ(parked(), status);

  gps().updateGpsOffline();
  doubles.link->acknowledge(true);
  // The acknowledgement arrives off the main queue; removal waits until the loop runs.
  EXPECT_EQ(parked(), status);  // removed on the main queue
  loop->runUntilIdle();
  EXPECT_TRUE(parked().empty());
  // The key itself is removed, not left holding an empty dictionary.
  EXPECT_FALSE(stored(kGPSStatus));

  // A newer status parked while the older one was on its way stays.
  gps().gpsChange(false);
  gps().updateGpsOffline();
  loop->advanceBy(std::chrono::seconds(1));
  gps().gpsChange(false);
  const auto newer = parked();
  doubles.link->acknowledge(true);
  loop->runUntilIdle();
  EXPECT_EQ(parked(), newer);

  // With the link down a parked status is not sent; a connection starts and it stays.
  doubles.link->connected = false;
  const auto sent = published().size();
  gps().updateGpsOffline();
  EXPECT_EQ(published().size(), sent);
  // With the link down the replay asks for a connection once and leaves the status parked.
  EXPECT_EQ(doubles.journal->count("connect"), 1u);
  EXPECT_EQ(parked(), newer);
}

}  // namespace
}  // namespace tarvolin
