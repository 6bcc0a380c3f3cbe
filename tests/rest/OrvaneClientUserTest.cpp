// The user operations: what a success stores and in which order, logout, and replies that
// arrive after a logout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/SuiteOnDisk.hpp"
#include "rest/ClientFixture.hpp"
#include "support/HeldReply.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using testing::ClientFixture;
using testing::Reply;
using UserTest = ClientFixture;

// Answers for a user other than the signed-in U1, so the test can see the stored user id, account
// id and event flag switch to U2's.
constexpr char kOtherUser[] =
    R"({"code":200,"msg":"Success","data":{"user_id":"U2","account_id":"A2","project_id":"P2",)"
    R"("event_listener":true}})";

// Both createUser and getUser must store the returned user, then connect the link as that user,
// then run the handler, in that order, as the journal slice checks.
TEST_F(UserTest, CreatedOrFetchedUserIsStoredThenTheLinkConnectsThenTheHandlerRuns) {
  struct Case {
    const char* name;
    std::function<void(OrvaneClient&, testing::Report)> call;
    const char* method;
  };
  const std::vector<Case> cases = {
      {"createUser",
       [](OrvaneClient& c, testing::Report r) {
         c.createUser("driver", [r](auto user, auto error) { r(testing::userIdOf(user), error); });
       },
       "POST"},
      {"getUser",
       [](OrvaneClient& c, testing::Report r) {
         c.getUser("U 2", [r](auto user, auto error) { r(testing::userIdOf(user), error); });
       },
       "GET"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Signing in again restores U1, so the second case also starts from a user other than U2.
    signIn();
    const std::size_t journalBefore = journal->entries().size();
    // Both operations use the same path and differ only by method.
    backend.enqueue(c.method, "/v3/user/", Reply::json(200, kOtherUser));
    c.call(client, report());
    const auto result = outcome(i + 1);
    EXPECT_EQ(result.value, "U2") << c.name;
    EXPECT_FALSE(result.error) << c.name;
    EXPECT_TRUE(result.onSessionThread) << c.name;
    EXPECT_EQ(TokenManager::getUserId(), "U2") << c.name;
    EXPECT_EQ(TokenManager::getAccountId(), "A2") << c.name;
    EXPECT_TRUE(TokenManager::getEventListener()) << c.name;
    const auto entries = journal->entries();
    // "connect user=U2" comes before "handler", so the link is connected with the newly stored id
    // before the caller hears of it.
    EXPECT_EQ(
        std::vector<std::string>(entries.begin() + static_cast<long>(journalBefore), entries.end()),
        (std::vector<std::string>{"connect user=U2", "handler"}))
        << c.name;
  }

  const auto sent = requests(2);
  const json created = json::parse(sent[0].body);
  EXPECT_EQ(created["description"], "driver");
  // The body carries the model name "iPhone 11" with its blank, as the fixture's device provides
  // it.
  EXPECT_EQ(created["model"], "iPhone 11");
  EXPECT_EQ(created["device_uuid"], "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
  // The lookup path loses every blank, the model's included.
  EXPECT_EQ(sent[1].target.find(' '), std::string::npos) << sent[1].target;
  // In the lookup target the same model appears as "iPhone11".
  EXPECT_NE(sent[1].target.find("model=iPhone11"), std::string::npos) << sent[1].target;
  // On the lookup, the device uuid travels as a header.
  EXPECT_EQ(sent[1].header("Device-Uuid"), "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3");
}

// A refused or unreadable logout changes nothing. An accepted logout stops tracking and
// disconnects with an empty user before the handler runs, and it leaves only the publish key and
// device token on disk. When the secure store cannot remove its items, the logout still succeeds
// but also reports an error.
TEST_F(UserTest, LogoutWipesThenStopsThenDisconnectsThenCompletesAndARefusalChangesNothing) {
  // A secure store that keeps its items but cannot remove them: the wipe cannot complete.
  class StuckSecureStore final : public platform::SecureStore {
   public:
    // Accepts every write, so setting an item never fails.
    bool set(const std::string&, const std::string&) override { return true; }
    // Every read returns the same item, so the items still look present after the wipe.
    std::optional<std::string> get(const std::string&) const override { return "sdk-stuck"; }
    // Every removal fails, which is what leaves the wipe incomplete.
    bool remove(const std::string&) override { return false; }
  };
  struct Case {
    const char* name;
    Reply reply;
    bool stuckStore;
    std::optional<std::string> message;
    std::optional<TarvolinError> error;
    std::vector<std::string> journal;  // before "handler"
  };
  const std::vector<Case> cases = {
      {"refused",
       Reply::json(400, R"({"code":400,"msg":"No such user","error":{"ErrorCode":"KX400"}})"),
       false,
       std::nullopt,
       TarvolinError("KX400", "No such user"),
       {}},
      {"not JSON",
       Reply::text(502, "bad gateway"),
       false,
       std::nullopt,
       TarvolinError("KX500", "Server error"),
       {}},
      {"accepted",
       Reply::json(200, R"({"code":200,"msg":"Logged out"})"),
       false,
       "Logged out",
       std::nullopt,
       {"stopTracking user=", "disconnect user="}},
      // Logged out all the same (the link goes without a user to come back as), and the host
      // hears what the wipe left behind.
      {"accepted, wipe incomplete",
       Reply::json(200, R"({"code":200,"msg":"Logged out"})"),
       true,
       "Logged out",
       TarvolinError("KX500", "Logged out, but the device still holds the secure items"),
       {"stopTracking user=", "disconnect user="}},
  };
  // Set once before the cases, so each accepted logout can be checked to keep the device token.
  TokenManager::setDeviceToken("0a0b");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    signIn();
    // Installed only for the last case, after the earlier cases have run with the normal store.
    if (c.stuckStore)
      platform::Environment::current().setSecureStore(std::make_shared<StuckSecureStore>());
    const std::size_t journalBefore = journal->entries().size();
    backend.enqueue("POST", "/v3/user/logout/", c.reply);
    client.logoutUser([r = report()](auto message, auto error) { r(message, error); });
    const auto result = outcome(i + 1);
    EXPECT_EQ(result.value, c.message) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    auto expected = c.journal;
    expected.push_back("handler");
    const auto entries = journal->entries();
    EXPECT_EQ(
        std::vector<std::string>(entries.begin() + static_cast<long>(journalBefore), entries.end()),
        expected)
        << c.name;
    // An empty journal list marks a failed logout, so the signed-in user and the SDK token must be
    // untouched.
    if (c.journal.empty()) {
      EXPECT_EQ(TokenManager::getUserId(), "U1") << c.name;
      EXPECT_EQ(TokenManager::getSDKToken(), "sdk-old") << c.name;
    } else {
      // After an accepted logout, only the publish key and the device token remain in the stored
      // settings.
      EXPECT_EQ(testing::suiteOnDisk(),
                (platform::Value::Dictionary{{kPublishKey, platform::Value("pk_stored")},
                                             {kDeviceToken, platform::Value("0a0b")}}))
          << c.name;
    }
  }
  // The first logout request sends the signed-in user's id in its body.
  const auto sent = requests(cases.size());
  EXPECT_EQ(json::parse(sent[0].body), json({{"user_id", "U1"}}));
}

// A getUser reply held until after logout must not store its user or reconnect, and a held
// token-expired reply must not start a renewal; both report KX402 "User not created".
TEST_F(UserTest, AReplyThatArrivesAfterALogoutChangesNothing) {
  struct Case {
    const char* name;
    Reply held;
  };
  const std::vector<Case> cases = {
      {"success", Reply::json(200, kOtherUser)},
      {"token expired", Reply::tokenExpired()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    signIn();
    testing::HeldReply held(c.held);
    // Every GET on /v3/user/ now goes to the held reply, which answers only when let go.
    backend.setDefault("GET", "/v3/user/", held.responder());
    client.getUser("U2",
                   [r = report()](auto user, auto error) { r(testing::userIdOf(user), error); });
    // The request must reach the backend before logout, so that its reply is truly late.
    ASSERT_TRUE(held.waitForArrival()) << c.name;

    client.logoutUser([r = report()](auto message, auto error) { r(message, error); });
    // The logout reports first, as outcome 2i+1, while the getUser reply is still held.
    EXPECT_EQ(outcome(2 * i + 1).value, "Logged out") << c.name;
    const std::size_t journalAfterLogout = journal->entries().size();
    const std::size_t sentBeforeRelease = backend.requests().size();

    held.letGo();
    // Releasing the held reply yields this case's second outcome.
    const auto stale = outcome(2 * i + 2);
    EXPECT_FALSE(stale.value) << c.name;
    EXPECT_EQ(stale.error, TarvolinError("KX402", "User not created")) << c.name;
    EXPECT_TRUE(stale.onSessionThread) << c.name;
    EXPECT_EQ(TokenManager::getUserId(), "") << c.name;
    EXPECT_EQ(TokenManager::getSDKToken(), "") << c.name;
    // Only the handler's entry was added, with no "connect" for the stale user.
    EXPECT_EQ(journal->entries().size(), journalAfterLogout + 1) << c.name << ": no connect";
    // Only the held request itself was answered since: no renewal.
    EXPECT_EQ(backend.requests().size(), sentBeforeRelease + 1) << c.name;
  }
}

// The sent flag is set only for the 201 reply; a refusal or a body that is not JSON leaves it
// false.
TEST_F(UserTest, OnlyAnAcceptedDeviceTokenIsMarkedSent) {
  struct Case {
    const char* name;
    Reply reply;
    bool marked;
  };
  const std::vector<Case> cases = {
      {"201", Reply::json(201, R"({"code":201,"msg":"Success"})"), true},
      {"refused", Reply::json(400, R"({"code":400,"msg":"Bad token"})"), false},
      {"not JSON", Reply::text(200, "ok"), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Cleared before each case, so a flag left by an earlier case cannot make this one pass.
    SharedUtil::setDefaultBoolean(false, kSetDeviceToken);
    backend.enqueue("POST", "/v3/user/", c.reply);
    client.setDeviceToken("0a0b");
    settled(i + 1);
    EXPECT_EQ(SharedUtil::getDefaultBoolean(kSetDeviceToken), c.marked) << c.name;
  }
  const json body = json::parse(requests(1)[0].body);
  // The token fields travel in the JSON body, with the stored SDK token under "Authorization".
  EXPECT_EQ(body, json({{"Authorization", "token sdk-old"},
                        {"Device-Token", "0a0b"},
                        {"device_uuid", "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3"}}));
}

}  // namespace
}  // namespace tarvolin
