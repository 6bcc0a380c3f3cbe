/*
 * Checks that the public class and the C interface both forward each user and account operation to
 * the shared coordinator with the same arguments, and convert its answers for the host's handlers.
 * ForwardingCoordinator replaces the coordinator for each test, journaling every call in words and
 * answering each handler with a fixed user or error; cppUser and cUser turn those answers back
 * into report lines, so that checkRows can hold a C++ call and its C twin to one row. The other
 * tests use the library's own coordinator to show that absent handlers are tolerated, and check
 * that a C++ or C delegate is stored and copied into the LocationDelegate dispatcher, which passes
 * records to C callbacks as JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "coordinator/CoordinatorFixture.hpp"
#include "coordinator/PublicRows.hpp"
#include "foundation/ValueHelpers.hpp"
#include "records/LocationDelegate.hpp"
#include "tarvolin/tarvolin.h"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;

// Notes every call with its arguments and answers each handler once with a fixed outcome.
class ForwardingCoordinator final : public OrvaneManager {
 public:
  explicit ForwardingCoordinator(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  // Every optional is rendered by shown, so an absent identity reads '-' while an empty passphrase
  // reads ''.
  void intialize(const std::string& key, const std::optional<std::string>& url,
                 const std::optional<std::string>& identity,
                 const std::optional<std::string>& endpoint,
                 const std::optional<std::string>& passphrase, std::int64_t region) override {
    add("intialize " + shown(key) + " " + shown(url) + " " + shown(identity) + " " +
        shown(endpoint) + " " + shown(passphrase) + " " + std::to_string(region));
  }
  void createUser(const std::string& description, UserHandler handler) override {
    add("createUser " + shown(description));
    // Answers synchronously, so the report is already in place when checkRows reads it after the
    // call returns.
    handler(user("U9"), std::nullopt);
  }
  void getUser(const std::string& id, UserHandler handler) override {
    add("getUser " + shown(id));
    // getUser always fails, so the rows cover the error path of both handler kinds.
    handler(std::nullopt, TarvolinError("KX402", "Data not found"));
  }
  void setDescription(const std::string& description) override {
    add("setDescription " + shown(description));
  }
  void logoutUser(MessageHandler handler) override {
    add("logoutUser");
    handler("Logged out", std::nullopt);
  }
  void setDeviceToken(std::span<const std::uint8_t> token) override {
    // The row expects the bytes {0x0a, 0xff} to be journaled as "0aff".
    add("setDeviceToken " + hexString(token));
  }
  int locationPermissionStatus() override {
    add("locationPermissionStatus");
    // Returns 3 rather than any stored value, so the row shows that the public call asks the
    // coordinator.
    return 3;
  }
  void toggleEvents(bool geofence, bool trip, bool location, bool nearby,
                    UserHandler handler) override {
    add("toggleEvents geofence=" + std::to_string(geofence) + " trip=" + std::to_string(trip) +
        " location=" + std::to_string(location) + " nearby=" + std::to_string(nearby));
    handler(user("U9"), std::nullopt);
  }
  void toggleListener(bool events, bool location, UserHandler handler) override {
    add("toggleListener events=" + std::to_string(events) +
        " location=" + std::to_string(location));
    handler(user("U9"), std::nullopt);
  }
  void getEventsStatus(UserHandler handler) override {
    add("getEventsStatus");
    handler(user("U9"), std::nullopt);
  }
  void notificationOpenedHandler(const nlohmann::json& userInfo) override {
    // Journals the dumped JSON, so an empty json value appears as "null".
    add("notificationOpenedHandler " + userInfo.dump());
  }
  void setLoggerEnabled(bool logger) override { add("setLoggerEnabled " + std::to_string(logger)); }

 private:
  void add(std::string entry) { journal_->add(std::move(entry)); }
  static TarvolinUser user(const std::string& id) {
    // A response-shaped document; the rows expect it to read back as user U9 with nearby=1.
    return TarvolinUser::fromDictionary(json{{"data", {{"user_id", id}, {"nearby_events", true}}}});
  }
  std::shared_ptr<Journal> journal_;
};

// What the host's handlers received, in words.
using Reports = Journal;

Tarvolin::UserHandler cppUser(Reports& reports) {
  // Adds the user line, then the error line, each only when present, so a handler given both
  // yields two lines.
  return [&reports](std::optional<TarvolinUser> user, std::optional<TarvolinError> error) {
    if (user)
      reports.add("user " + user->userId() + " nearby=" + std::to_string(user->nearbyEvents));
    if (error) reports.add("error " + error->code() + " " + error->message());
  };
}

// The C handler gets the user as JSON text with camelCase keys userId and nearbyEvents; at()
// throws if either is missing, which fails the test.
void cUser(const char* userJson, const tarvolin_error* error, void* data) {
  auto& reports = *static_cast<Reports*>(data);
  if (userJson != nullptr) {
    const json user = json::parse(userJson);
    reports.add("user " + user.at("userId").get<std::string>() +
                " nearby=" + std::to_string(user.at("nearbyEvents").get<bool>()));
  }
  if (error != nullptr) reports.add(std::string("error ") + error->code + " " + error->message);
}

class PublicClassTest : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    // Each test starts with a fresh ForwardingCoordinator writing to the fixture's journal.
    OrvaneManager::setSharedForTesting(std::make_shared<ForwardingCoordinator>(journal));
  }
};

TEST_F(PublicClassTest, EachOperationReachesItsCoordinatorOperationWithItsArgumentsInOrder) {
  const std::vector<std::uint8_t> token = {0x0a, 0xff};
  // Note that getListenerStatus is expected to reach the coordinator's getEventsStatus, a null
  // description from C arrives as '', and a null identity from C shows as '-' just as std::nullopt
  // does.
  const std::vector<PublicRow> rows = {
      {"initialize",
       [](Reports&) { Tarvolin::initialize("pk", "https://b", std::nullopt, "iot", "", 7); },
       [](Reports&) { tarvolin_initialize("pk", "https://b", nullptr, "iot", "", 7); },
       {"intialize 'pk' 'https://b' - 'iot' '' 7"},
       {}},
      {"createUser",
       [](Reports& r) { Tarvolin::createUser("driver", cppUser(r)); },
       [](Reports& r) { tarvolin_createUser("driver", cUser, &r); },
       {"createUser 'driver'"},
       {"user U9 nearby=1"}},
      {"getUser",
       [](Reports& r) { Tarvolin::getUser("U1", cppUser(r)); },
       [](Reports& r) { tarvolin_getUser("U1", cUser, &r); },
       {"getUser 'U1'"},
       {"error KX402 Data not found"}},
      {"setDescription",
       [](Reports&) { Tarvolin::setDescription(""); },
       [](Reports&) { tarvolin_setDescription(nullptr); },
       {"setDescription ''"},
       {}},
      {"logoutUser",
       [](Reports& r) { Tarvolin::logoutUser(cppMessage(r)); },
       [](Reports& r) { tarvolin_logoutUserWithHandler(cMessage, &r); },
       {"logoutUser"},
       {"message Logged out"}},
      {"setDeviceToken",
       [&](Reports&) { Tarvolin::setDeviceToken(token); },
       [&](Reports&) { tarvolin_setDeviceToken(token.data(), token.size()); },
       {"setDeviceToken 0aff"},
       {}},
      {"locationPermissionStatus",
       [](Reports& r) { r.add(std::to_string(Tarvolin::locationPermissionStatus())); },
       [](Reports& r) { r.add(std::to_string(tarvolin_locationPermissionStatus())); },
       {"locationPermissionStatus"},
       {"3"}},
      {"toggleEvents",
       [](Reports& r) { Tarvolin::toggleEvents(true, false, false, true, cppUser(r)); },
       [](Reports& r) { tarvolin_toggleEventsWithGeofence(true, false, false, true, cUser, &r); },
       {"toggleEvents geofence=1 trip=0 location=0 nearby=1"},
       {"user U9 nearby=1"}},
      {"toggleListener",
       [](Reports& r) { Tarvolin::toggleListener(true, false, cppUser(r)); },
       [](Reports& r) { tarvolin_toggleListenerWithEvents(true, false, cUser, &r); },
       {"toggleListener events=1 location=0"},
       {"user U9 nearby=1"}},
      {"getEventsStatus",
       [](Reports& r) { Tarvolin::getEventsStatus(cppUser(r)); },
       [](Reports& r) { tarvolin_getEventsStatusWithHandler(cUser, &r); },
       {"getEventsStatus"},
       {"user U9 nearby=1"}},
      {"getListenerStatus",
       [](Reports& r) { Tarvolin::getListenerStatus(cppUser(r)); },
       [](Reports& r) { tarvolin_getListenerStatusWithHandler(cUser, &r); },
       {"getEventsStatus"},
       {"user U9 nearby=1"}},
      {"notificationOpenedHandler",
       [](Reports&) {
         // Becomes {"cid":"C1"}, the same text the C row passes; the next row's unparseable C text
         // is expected to arrive as a null json value.
         Tarvolin::notificationOpenedHandler(json{{"cid", "C1"}});
       },
       [](Reports&) { tarvolin_notificationOpenedHandler(R"({"cid":"C1"})"); },
       {R"(notificationOpenedHandler {"cid":"C1"})"},
       {}},
      {"notificationOpenedHandler with text that is not JSON",
       [](Reports&) { Tarvolin::notificationOpenedHandler(json()); },
       [](Reports&) { tarvolin_notificationOpenedHandler("{\"cid\":"); },
       {"notificationOpenedHandler null"},
       {}},
      {"setLoggerEnabled",
       [](Reports&) { Tarvolin::setLoggerEnabled(true); },
       [](Reports&) { tarvolin_setLoggerEnabledWithLogger(true); },
       {"setLoggerEnabled 1"},
       {}},
  };
  // Each row runs from C++ then from C against the same journal; checkRows compares only the
  // entries added by each call.
  checkRows(rows, *journal);
}

TEST_F(PublicClassTest, AbsentHandlersAreAllowedForRefusalsAndReplies) {
  OrvaneManager::setSharedForTesting(nullptr);  // the library's own coordinator
  MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  // With no connection the first three calls are refused; the handlers passed are empty or null
  // and must not be invoked or print anything.
  network->setConnection(platform::ConnectionKind::Unavailable);
  Tarvolin::createUser("driver", {});
  tarvolin_getUser("U1", nullptr, nullptr);
  tarvolin_logoutUserWithHandler(nullptr, nullptr);

  network->setConnection(platform::ConnectionKind::Wifi);
  // Points user requests at the fixture's backend so the online phase can be answered.
  SharedUtil::setDefaultString(backend.baseUrl(), KUserBaseUrl);
  TokenManager::setSdkToken("sdk-old");
  Tarvolin::createUser("driver", {});
  // Waits until the link has been asked to connect U1 exactly once, which shows createUser
  // succeeded without a handler.
  ASSERT_TRUE(pumpUntil([this] { return journal->count("connect U1") == 1; }));
  EXPECT_TRUE(TokenManager::getEventListener());
  // The queued reply switches event_listener off; waiting for the stored value to turn false shows
  // that the reply was applied even though no handler was given.
  backend.enqueue(
      "POST", "/v3/user/",
      Reply::json(200, R"({"code":200,"data":{"user_id":"U1","event_listener":false}})"));
  tarvolin_toggleListenerWithEvents(false, true, nullptr, nullptr);
  ASSERT_TRUE(pumpUntil([] { return !TokenManager::getEventListener(); }));
  // Exactly two requests reach the backend across both phases, and nothing is printed to the
  // console.
  EXPECT_EQ(requestLines().size(), 2u);
  EXPECT_TRUE(console->lines().empty());
}

TEST_F(PublicClassTest, TheDelegateIsKeptAndCopiedIntoTheDispatcher) {
  auto host = std::make_shared<RecordingDelegate>();
  // Setting stores the host object and copies it into the LocationDelegate dispatcher; setting
  // nullptr clears both.
  Tarvolin::setDelegate(host);
  EXPECT_EQ(Tarvolin::delegate(), host);
  EXPECT_EQ(LocationDelegate::sharedInstance().delegate(), host);
  Tarvolin::setDelegate(nullptr);
  EXPECT_EQ(Tarvolin::delegate(), nullptr);
  EXPECT_EQ(LocationDelegate::sharedInstance().delegate(), nullptr);
}

struct CDelegateCalls {
  Lines calls;
};

// These C callbacks prefix each record so the order and kind of calls can be checked afterwards.
void cLocation(const char* text, void* data) {
  static_cast<CDelegateCalls*>(data)->calls.push_back(std::string("location ") + text);
}
void cTripStatus(const char* text, void* data) {
  static_cast<CDelegateCalls*>(data)->calls.push_back(std::string("trip ") + text);
}
void cError(const tarvolin_error* error, void* data) {
  static_cast<CDelegateCalls*>(data)->calls.push_back(std::string("error ") + error->code + " " +
                                                      error->message);
}

TEST_F(PublicClassTest, ACDelegateImplementsItsNonNullMembersAndGetsRecordsAsJson) {
  CDelegateCalls received;
  // Value-initialized, so every callback not assigned below stays null.
  tarvolin_delegate_callbacks callbacks{};
  callbacks.user_data = &received;
  callbacks.did_update_location = cLocation;
  callbacks.did_receive_trip_status = cTripStatus;
  callbacks.on_error = cError;
  tarvolin_setDelegate(&callbacks);

  tarvolin_delegate_callbacks back{};
  // Fills back with the stored callbacks and returns true while a C delegate is set.
  ASSERT_TRUE(tarvolin_delegate(&back));
  EXPECT_EQ(back.did_update_location, cLocation);
  EXPECT_EQ(back.did_receive_events, nullptr);
  EXPECT_EQ(back.user_data, &received);

  // The dispatcher is the same object as Tarvolin::delegate() and reports only the members whose
  // callbacks were set.
  const auto dispatcher = LocationDelegate::sharedInstance().delegate();
  ASSERT_NE(dispatcher, nullptr);
  EXPECT_EQ(dispatcher, Tarvolin::delegate());
  EXPECT_FALSE(dispatcher->implementsDidReceiveEvents());
  EXPECT_FALSE(dispatcher->implementsDidReceiveUserLocation());
  EXPECT_TRUE(dispatcher->implementsDidReceiveTripStatus());
  EXPECT_TRUE(dispatcher->implementsOnError());

  // An error raised through the shared LocationDelegate should reach on_error as the first call.
  LocationDelegate::sharedInstance().didFail(TarvolinError("KX500", "Network error"));
  const auto fix = std::make_shared<const Location>(
      LocationCoordinate2D{52.52, 13.405}, 34.0, 5.0, 3.0, 90.0, 1.5,
      Location::Timestamp(std::chrono::seconds(1'767'225'600)));
  dispatcher->didUpdateLocation(
      TarvolinLocation("U1", "M", fix, "+0100", "2026-01-01T00:00:01.000Z"));
  dispatcher->didReceiveTripStatus(TripStatusListener(
      "T1", 0.0, 0.0, 0.0, "2026-01-01T00:00:00.000Z", std::nan(""), 52.52, 13.405));

  ASSERT_EQ(received.calls.size(), 3u);
  EXPECT_EQ(received.calls[0], "error KX500 Network error");
  // Strips the "location " prefix and compares the parsed JSON, so key order and number formatting
  // do not matter.
  const json location = json::parse(received.calls[1].substr(std::string("location ").size()));
  EXPECT_EQ(location, json::parse(R"({"userId":"U1","activity":"M","timezoneOffset":"+0100",
      "recordedAt":"2026-01-01T00:00:01.000Z","location":{"latitude":52.52,"longitude":13.405,
      "altitude":34.0,"horizontalAccuracy":5.0,"verticalAccuracy":3.0,"speed":1.5,"course":90.0,
      "timestamp":"2026-01-01T00:00:00.000Z"}})"));
  const json status = json::parse(received.calls[2].substr(std::string("trip ").size()));
  EXPECT_EQ(status.at("tripId"), "T1");
  EXPECT_TRUE(status.at("pace").is_null());  // not a number
  EXPECT_EQ(status.at("latitude"), 52.52);

  // Clearing makes tarvolin_delegate return false, zero the user data and leave the dispatcher
  // empty.
  tarvolin_setDelegate(nullptr);
  EXPECT_FALSE(tarvolin_delegate(&back));
  EXPECT_EQ(back.user_data, nullptr);
  EXPECT_EQ(LocationDelegate::sharedInstance().delegate(), nullptr);
}

}  // namespace
}  // namespace tarvolin::testing
