/*
 * Exercises the public class's user operations against the coordinator fixture's backend, network,
 * loop and outcome list. The checks run in a fixed order: network first, then each operation's own
 * check, then the SDK token, then a publishable-key exchange. Other tests cover re-running an
 * operation after the exchange, the bodies of the event and listener switches, the console lines
 * of operations that take no handler, and how the device token is stored and sent. RecordingClient
 * replaces the REST client wherever a test needs the calls noted rather than sent.
 * forgetEverything resets the settings before each case, so every case starts from only what it
 * sets itself.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "coordinator/CoordinatorFixture.hpp"
#include "rest/OrvaneClient.hpp"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;

// These are the refusals the operations are expected to hand over, compared by code and message.
const TarvolinError kNetworkError("KX500", "Network error");
const TarvolinError kNoData("KX402", "Data not found");
const TarvolinError kNoUser("KX402", "User not created");
const TarvolinError kKeyRefused("KX402", "Error publishable_key or package_name is wrong");

// A client that notes the calls the coordinator makes instead of sending them.
class RecordingClient final : public OrvaneClient {
 public:
  explicit RecordingClient(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  /// What the token exchange does before it completes true; it completes false when empty.
  std::function<void()> exchange;

  // The key is noted and then the hook runs, which may store a token or drop the network. The
  // exchange completes true only when a hook is set, so an empty hook is a failed exchange.
  void oAuthTokenGeneration(const std::string& key, TokenCompletion completion) override {
    journal_->add("exchange " + key);
    if (exchange) exchange();
    completion(static_cast<bool>(exchange));
  }
  // The description is noted but the handler is never called. So when createUser reaches the
  // client, no report follows.
  void createUser(const std::string& description, UserHandler) override {
    journal_->add("createUser " + description);
  }
  void setUserDescription(const std::string& description) override {
    journal_->add("setUserDescription " + description);
  }
  void notificationOpenedHandler(const std::string& cid) override {
    journal_->add("notificationOpenedHandler " + cid);
  }
  void setDeviceToken(const std::string& deviceToken) override {
    journal_->add("setDeviceToken " + deviceToken);
  }

 private:
  std::shared_ptr<Journal> journal_;
};

class UserOperationsTest : public CoordinatorFixture {
 protected:
  // A FakeLink replaces the MQTT link, and the base URL points requests at the fixture's backend.
  void SetUp() override {
    CoordinatorFixture::SetUp();
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
    SharedUtil::setDefaultString(backend.baseUrl(), KUserBaseUrl);
  }
  // The shared client is reset before the fixture tears down, so later tests reach the backend
  // again.
  void TearDown() override {
    OrvaneClient::setSharedForTesting(nullptr);
    CoordinatorFixture::TearDown();
  }

  /// Empty settings but the log and the backend's base URL, and no SDK token.
  static void forgetEverything() {
    // Every setting is removed except the logging switch and the base URL. The SDK token lives in
    // the secure store, so it is removed there separately.
    auto suite = SharedUtil::userDefaultValue();
    for (const auto& [key, value] : suite->snapshot()) {
      if (key != kLoggingEnabled && key != KUserBaseUrl) suite->remove(key);
    }
    platform::Environment::current().secureStore()->remove(kSDKToken);
  }
};

// The six operations with a handler, through the public class, against the backend.
TEST_F(UserOperationsTest, TheTokenRefreshRuleChecksNetworkOwnCheckTokenThenKeyInThatOrder) {
  // none means no check of its own. user needs a stored user id. userId means the operation was
  // given an empty id and refuses with kNoData.
  enum class OwnCheck { none, user, userId };
  struct Operation {
    const char* name;
    std::function<void(Tarvolin::UserHandler, Tarvolin::MessageHandler)> call;
    const char* request;  // method and path
    const char* success;  // the user id or message handed over
    OwnCheck own;
  };
  // "getUser without id" is refused by its own check even when a user is stored. "getUser" and
  // createUser have no own check.
  const std::vector<Operation> operations = {
      {"createUser", [](auto user, auto) { Tarvolin::createUser("driver", user); },
       "POST /v3/user/", "U1", OwnCheck::none},
      {"getUser", [](auto user, auto) { Tarvolin::getUser("U1", user); }, "GET /v3/user/", "U1",
       OwnCheck::none},
      {"getUser without id", [](auto user, auto) { Tarvolin::getUser("", user); }, "GET /v3/user/",
       "U1", OwnCheck::userId},
      {"logoutUser", [](auto, auto message) { Tarvolin::logoutUser(message); },
       "POST /v3/user/logout/", "Logged out", OwnCheck::user},
      {"toggleEvents",
       [](auto user, auto) { Tarvolin::toggleEvents(true, false, true, false, user); },
       "POST /v3/user/", "U1", OwnCheck::user},
      {"toggleListener", [](auto user, auto) { Tarvolin::toggleListener(true, false, user); },
       "POST /v3/user/", "U1", OwnCheck::user},
      {"getEventsStatus", [](auto user, auto) { Tarvolin::getEventsStatus(user); }, "GET /v3/user/",
       "U1", OwnCheck::user},
      {"getListenerStatus", [](auto user, auto) { Tarvolin::getListenerStatus(user); },
       "GET /v3/user/", "U1", OwnCheck::user},
  };
  struct State {
    const char* name;
    // These are the conditions set before the call. exchangeRefused makes the backend answer the
    // next exchange with a 400.
    bool network, user, token, key, exchangeRefused;
    // The outcome when the operation's own check passes: an error, or success after these
    // requests ("token" is the SDK token exchange, "call" the operation's own request).
    std::optional<TarvolinError> refusal;
    Lines requests;
    // The Authorization header expected on the operation's own request, checked only for requests
    // that are not the exchange.
    std::string authorization;
  };
  // For example, "no token, a key" expects the exchange first, then the call with "token sdk-1".
  // "no token, no key" refuses with kNoData before any request is made.
  const std::vector<State> states = {
      {"no network", false, true, true, true, false, kNetworkError, {}, ""},
      {"a token", true, true, true, true, false, std::nullopt, {"call"}, "token sdk-old"},
      {"no user", true, false, true, true, false, std::nullopt, {"call"}, "token sdk-old"},
      {"no token, no key", true, true, false, false, false, kNoData, {}, ""},
      {"no token, a key",
       true,
       true,
       false,
       true,
       false,
       std::nullopt,
       {"token", "call"},
       "token sdk-1"},
      {"no token, the key refused", true, true, false, true, true, kKeyRefused, {"token"}, ""},
  };

  // Every state is crossed with every operation: 6 states times 8 operations gives 48 cases.
  for (const auto& state : states) {
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(state.name) + " / " + operation.name);
      forgetEverything();
      // The issued-token count is reset so that the first exchange in this case yields sdk-1, as
      // the states expect.
      tokensIssued = 0;
      network->setConnection(state.network ? platform::ConnectionKind::Wifi
                                           : platform::ConnectionKind::Unavailable);
      if (state.user) SharedUtil::setDefaultString("U1", kUserId);
      if (state.token) TokenManager::setSdkToken("sdk-old");
      if (state.key) TokenManager::setPublishKey("pk_stored");
      // The refusal is queued for the next exchange only.
      if (state.exchangeRefused) {
        backend.enqueue("POST", "/v3/user/token/",
                        Reply::json(400, R"({"code":400,"msg":"Unknown key"})"));
      }
      auto hostDelegate = std::make_shared<RecordingDelegate>();
      Tarvolin::setDelegate(hostDelegate);
      const auto reportsBefore = outcomes.size();
      const auto requestsBefore = backend.requests().size();

      operation.call(userHandler(), messageHandler());
      // Waits for the report, then drains the loop so that any late request is counted too.
      ASSERT_TRUE(pumpUntil([&] { return outcomes.size() > reportsBefore; }));
      loop->runUntilIdle();

      // Traces for each kind of check. "no network" with "getUser without id" gives kNetworkError,
      // because the network is checked first. "no token, the key refused" with "logoutUser" and a
      // stored user has its own check pass, so the exchange runs and ends in kKeyRefused.
      std::optional<TarvolinError> ownRefusal;
      if (operation.own == OwnCheck::userId) ownRefusal = kNoData;
      if (operation.own == OwnCheck::user && !state.user) ownRefusal = kNoUser;
      const bool ownCheckDecides = state.network && ownRefusal;
      const auto expectedError = ownCheckDecides ? ownRefusal : state.refusal;
      const Lines expectedRequests = ownCheckDecides ? Lines{} : state.requests;

      const auto reports = outcomes.items();
      ASSERT_EQ(reports.size(), reportsBefore + 1);
      const Outcome& report = reports.back();
      if (expectedError) {
        EXPECT_EQ(report, (Outcome{std::nullopt, expectedError}));
      } else {
        EXPECT_EQ(report, (Outcome{operation.success, std::nullopt}));
      }
      const auto all = backend.requests().items();
      Lines sent;
      // Only the requests made during this case are counted.
      for (auto at = all.begin() + static_cast<std::ptrdiff_t>(requestsBefore); at != all.end();
           ++at) {
        const std::string line = at->method + " " + at->path;
        // The exchange is counted as "token". Any other request must be the operation's own and
        // carry the state's header.
        if (line == "POST /v3/user/token/") {
          sent.push_back("token");
        } else {
          EXPECT_EQ(line, operation.request);
          EXPECT_EQ(at->header("Authorization"), state.authorization);
          sent.push_back("call");
        }
      }
      EXPECT_EQ(sent, expectedRequests);
      // A refused key also reaches onError, through the exchange itself.
      EXPECT_EQ(hostDelegate->errors().size(), !ownCheckDecides && state.exchangeRefused ? 1u : 0u);
    }
  }
}

// After the exchange, createUser runs every check again. Whatever that re-run finds, it never
// starts a second exchange, as the single exchange entry in each case shows.
TEST_F(UserOperationsTest, AReRunMakesEveryCheckAgainAndNeverStartsASecondExchange) {
  struct Case {
    const char* name;
    std::function<void()> exchange;  // empty: the exchange fails
    Lines calls;
    std::optional<Outcome> refusal;
  };
  // When a token is stored, the re-run reaches createUser. That case expects no report, because
  // RecordingClient never answers.
  const std::vector<Case> cases = {
      {"the exchange fails", {}, {"exchange pk_stored"}, Outcome{std::nullopt, kKeyRefused}},
      {"it succeeds without leaving a token",
       [] {},
       {"exchange pk_stored"},
       Outcome{std::nullopt, kKeyRefused}},
      {"the network goes meanwhile",
       [this] {
         // The token is stored but the network is now gone, so the re-run's network check refuses
         // first.
         TokenManager::setSdkToken("sdk-new");
         network->setConnection(platform::ConnectionKind::Unavailable);
       },
       {"exchange pk_stored"},
       Outcome{std::nullopt, kNetworkError}},
      {"it stores a token",
       [] { TokenManager::setSdkToken("sdk-new"); },
       {"exchange pk_stored", "createUser driver"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetEverything();
    network->setConnection(platform::ConnectionKind::Wifi);
    TokenManager::setPublishKey("pk_stored");
    auto calls = std::make_shared<Journal>();
    auto client = std::make_shared<RecordingClient>(calls);
    client->exchange = c.exchange;
    OrvaneClient::setSharedForTesting(client);
    const auto before = outcomes.size();

    // RecordingClient completes inline, so calls and reports can be read right away without
    // pumping the loop.
    Tarvolin::createUser("driver", userHandler());

    EXPECT_EQ(calls->entries(), c.calls);
    const auto reports = outcomes.items();
    // One report is expected when the case is refused, and none when the call reaches the client.
    ASSERT_EQ(reports.size(), before + (c.refusal ? 1 : 0));
    if (c.refusal) {
      EXPECT_EQ(reports.back(), *c.refusal);
    }
  }
}

TEST_F(UserOperationsTest, SwitchBodiesCarryTheFlagsInTheirOrderAndTheStoredUser) {
  signIn();
  Tarvolin::toggleEvents(true, false, true, false, userHandler());
  Tarvolin::toggleListener(true, false, userHandler());
  // The two requests may reach the backend in either order.
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 2; }));
  std::vector<nlohmann::json> bodies;
  for (const auto& request : backend.requests().items()) {
    bodies.push_back(nlohmann::json::parse(request.body));
  }
  ASSERT_EQ(bodies.size(), 2u);
  // Sorting by key count puts the event body (five keys) ahead of the listener body (three),
  // whatever order they arrived in.
  std::sort(bodies.begin(), bodies.end(),
            [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // The four flags map in call order to the geofence, trips, location and nearby keys, and the
  // stored user id is added.
  EXPECT_EQ(bodies[0], nlohmann::json::parse(R"({"geofence_events":true,"trips_events":false,
      "location_events":true,"nearby_events":false,"user_id":"U1"})"));
  EXPECT_EQ(bodies[1], nlohmann::json::parse(
                           R"({"event_listener":true,"location_listener":false,"user_id":"U1"})"));
}

// Operations without a handler report a refusal only on the console. Each case compares the
// printed lines and the client calls.
TEST_F(UserOperationsTest, OperationsWithoutAHandlerPrintTheirRefusalsExactly) {
  struct Case {
    const char* name;
    bool network, user, token;
    std::function<void()> call;
    Lines printed;
    Lines calls;
  };
  // Parses the userInfo text each time the returned call runs.
  const auto opened = [](const char* userInfo) {
    return [userInfo] { Tarvolin::notificationOpenedHandler(nlohmann::json::parse(userInfo)); };
  };
  const char* campaign = R"({"type":"tarvolin","cid":"C1"})";
  // As expected here, setDescription prints the code and message ("KX500      Network error"),
  // while the notification prints only the message. An empty description is still refused offline
  // but otherwise skipped silently. A notification is acted on only when it is an object whose
  // type is exactly "tarvolin" and whose cid is a non-empty string.
  const std::vector<Case> cases = {
      {"description offline",
       false,
       true,
       true,
       [] { Tarvolin::setDescription("night shift"); },
       {"KX500      Network error"},
       {}},
      {"empty description offline",
       false,
       true,
       true,
       [] { Tarvolin::setDescription(""); },
       {"KX500      Network error"},
       {}},
      {"empty description", true, false, true, [] { Tarvolin::setDescription(""); }, {}, {}},
      {"description without a user",
       true,
       false,
       true,
       [] { Tarvolin::setDescription("night shift"); },
       {"KX402User not created"},
       {}},
      {"description",
       true,
       true,
       true,
       [] { Tarvolin::setDescription("night shift"); },
       {},
       {"setUserDescription night shift"}},
      {"notification offline", false, true, true, opened(campaign), {"Network error"}, {}},
      {"notification without a user",
       true,
       false,
       true,
       opened(campaign),
       {"User not created"},
       {}},
      {"notification without a token", true, true, false, opened(campaign), {"Data not found"}, {}},
      {"notification of another kind",
       true,
       true,
       true,
       opened(R"({"type":"Tarvolin","cid":"C1"})"),
       {},
       {}},
      {"notification with an empty campaign",
       true,
       true,
       true,
       opened(R"({"type":"tarvolin","cid":""})"),
       {},
       {}},
      {"notification with a numeric campaign",
       true,
       true,
       true,
       opened(R"({"type":"tarvolin","cid":7})"),
       {},
       {}},
      {"notification that is no object", true, true, true, opened(R"(["tarvolin","C1"])"), {}, {}},
      {"notification", true, true, true, opened(campaign), {}, {"notificationOpenedHandler C1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetEverything();
    TokenManager::setPublishKey("pk_stored");  // never exchanged by these
    network->setConnection(c.network ? platform::ConnectionKind::Wifi
                                     : platform::ConnectionKind::Unavailable);
    if (c.user) SharedUtil::setDefaultString("U1", kUserId);
    if (c.token) TokenManager::setSdkToken("sdk-old");
    auto calls = std::make_shared<Journal>();
    OrvaneClient::setSharedForTesting(std::make_shared<RecordingClient>(calls));
    // The console is captured for this case only, so the lines from earlier cases are not
    // included.
    auto capture = installCapturingConsole();

    c.call();

    EXPECT_EQ(capture->lines(), c.printed);
    EXPECT_EQ(calls->entries(), c.calls);
  }
}

TEST_F(UserOperationsTest, TheDeviceTokenIsKeptAsHexAndSentOnlyUntilTheServerAcceptedOne) {
  struct Case {
    const char* name;
    bool network, user, accepted;
    std::vector<std::uint8_t> bytes;
    std::string stored;
    Lines calls;
  };
  // Each byte is expected as two lower-case hex digits with leading zeros kept: 0x0a, 0xff, 0x00,
  // 0x7c gives "0aff007c".
  const std::vector<std::uint8_t> token = {0x0a, 0xff, 0x00, 0x7c};
  // The token is stored even with no user, but sent only with a user and while the server has not
  // yet accepted one. No network check applies. Empty bytes leave the stored value unchanged.
  const std::vector<Case> cases = {
      {"no user yet", true, false, false, token, "0aff007c", {}},
      {"a user", true, true, false, token, "0aff007c", {"setDeviceToken 0aff007c"}},
      {"no network check", false, true, false, token, "0aff007c", {"setDeviceToken 0aff007c"}},
      {"already accepted", true, true, true, token, "0aff007c", {}},
      {"empty bytes", true, true, false, {}, "beef", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetEverything();
    network->setConnection(c.network ? platform::ConnectionKind::Wifi
                                     : platform::ConnectionKind::Unavailable);
    if (c.user) SharedUtil::setDefaultString("U1", kUserId);
    SharedUtil::setDefaultBoolean(c.accepted, kSetDeviceToken);
    // The value is prefilled so that the empty-bytes case can show the stored token is left alone.
    TokenManager::setDeviceToken("beef");
    auto calls = std::make_shared<Journal>();
    OrvaneClient::setSharedForTesting(std::make_shared<RecordingClient>(calls));

    Tarvolin::setDeviceToken(c.bytes);

    EXPECT_EQ(TokenManager::getDeviceToken(), c.stored);
    EXPECT_EQ(calls->entries(), c.calls);
  }
}

}  // namespace
}  // namespace tarvolin::testing
