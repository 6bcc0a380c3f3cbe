/*
 * Tests the shared APIClient against a fake backend, a raw socket listener or a session that only
 * records requests. Each test stores a base URL, makes requests, and collects every handler call
 * in an Outcomes inbox. It then checks what arrived on the wire and what the handlers got.
 * Outcomes records whether each handler ran on the HTTP session's thread. Its wait(n) blocks until
 * the n-th outcome exists, which lets tests pair the n-th request with the n-th outcome.
 * operations() gives the four request kinds one signature so tests can loop over them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/storage/Files.hpp"
#include "rest/APIClient.hpp"
#include "rest/GetBaseUrl.hpp"
#include "rest/RestFixture.hpp"
#include "rest/UAString.hpp"
#include "support/CapturingConsole.hpp"
#include "support/FakeBackend.hpp"
#include "support/Inbox.hpp"
#include "support/RawListener.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using testing::FakeBackend;
using testing::Inbox;
using testing::RawListener;
using testing::Reply;

// One handler call: reply is set only on success, message and code only on failure.
struct Outcome {
  bool success = false;
  json reply;
  std::optional<std::string> message;
  std::optional<std::string> code;
  bool onSessionThread = false;
};

// Asks the current session whether the caller runs on its thread; called inside the handlers, so
// it reports the handler's thread, not the test's.
bool onSessionThread() {
  return platform::Environment::current().httpSession()->isCurrent();
}

// Collects every handler call of the requests made through it.
class Outcomes {
 public:
  // Both handlers capture this, so an Outcomes must outlive every request made through it that can
  // still answer.
  APIClient::OnSuccess success() {
    return [this](const json& reply) { inbox_.push({true, reply, {}, {}, onSessionThread()}); };
  }
  APIClient::OnFailure failure() {
    return [this](std::optional<std::string> message, std::optional<std::string> code) {
      inbox_.push({false, {}, std::move(message), std::move(code), onSessionThread()});
    };
  }
  /// The outcome of the n-th request (from 1), once it has arrived.
  Outcome wait(std::size_t n) {
    // EXPECT, not ASSERT, so a timeout is recorded and a default Outcome (success false) is
    // returned instead of indexing past the end, e.g. n = 3 with two items.
    EXPECT_TRUE(inbox_.waitForSize(n));
    const auto items = inbox_.items();
    return items.size() >= n ? items[n - 1] : Outcome{};
  }
  std::size_t size() const { return inbox_.size(); }

 private:
  Inbox<Outcome> inbox_;
};

// The four operations called alike: a path, custom headers, and a body of each one's kind.
struct ClientCall {
  const char* name;
  const char* method;
  const char* path;
  // Adapts each operation's own signature to one call shape; the path is passed in so a test can
  // reuse the call with another path.
  std::function<void(APIClient&, const std::string&, const std::optional<HeaderSet>&, Outcomes&)>
      call;
  // For postMethod this is kObjectBody dumped by nlohmann::json, so the comparison uses the same
  // serialisation as the client is expected to.
  std::string sentBody;  // as it must arrive
};

const JsonDictionary kObjectBody = {{"user_id", "U1"}, {"count", 3}, {"ok", true}};
const std::string kTextBody = R"({"trip_id":"T1","events":[]})";

std::vector<ClientCall> operations() {
  return {
      {"postMethod", "POST", "/v3/user/",
       [](APIClient& c, const std::string& p, const std::optional<HeaderSet>& h, Outcomes& o) {
         c.postMethod(p, kObjectBody, h, o.success(), o.failure());
       },
       json(kObjectBody).dump()},
      {"getMethod", "GET", "/v3/user/?user_id=U1",
       [](APIClient& c, const std::string& p, const std::optional<HeaderSet>& h, Outcomes& o) {
         // getMethod takes a HeaderSet, not an optional, so an absent set becomes an empty one.
         c.getMethod(p, h.value_or(HeaderSet{}), o.success(), o.failure());
       },
       ""},
      {"postLocationMethod", "POST", "/v3/location/",
       [](APIClient& c, const std::string& p, const std::optional<HeaderSet>& h, Outcomes& o) {
         // The location body is a list of dictionaries and must arrive as one JSON array of both
         // objects.
         c.postLocationMethod(p, {kObjectBody, {{"n", 2}}}, h, o.success(), o.failure());
       },
       json::array({kObjectBody, {{"n", 2}}}).dump()},
      {"postMethodString", "POST", "/v3/trips/v2/sync/",
       [](APIClient& c, const std::string& p, const std::optional<HeaderSet>& h, Outcomes& o) {
         c.postMethodString(p, kTextBody, h, o.success(), o.failure());
       },
       kTextBody},
  };
}

class APIClientTest : public testing::RestFixture {
 protected:
  // The client reads this setting only when it fixes its base URL (see
  // BaseUrlIsFixedByTheFirstRequestOfTheProcess), so tests that change it mid-test call
  // resetBaseUrlForTesting.
  void storeBaseUrl(const std::string& url) { SharedUtil::setDefaultString(url, KUserBaseUrl); }

  APIClient& client = APIClient::sharedInstance();
};

TEST_F(APIClientTest, EachOperationSendsItsMethodPathBodyAndHeaders) {
  FakeBackend backend;
  storeBaseUrl(backend.baseUrl());
  // Logging is switched on so the console and log checks at the end would see a leaked token if
  // one were written.
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  auto console = testing::installCapturingConsole();
  for (const char* method : {"GET", "POST"}) {
    for (const char* path : {"/v3/user/", "/v3/location/", "/v3/trips/v2/sync/"}) {
      // Defaults rather than queued replies, so every request to these paths gets the same object
      // whatever their number.
      backend.setDefault(method, path, Reply::json(200, R"({"code":200,"msg":"ok"})"));
    }
  }

  // An empty name or value is dropped; POST's fixed fields win, GET's custom ones do.
  const HeaderSet custom = {{"Authorization", "token secret-T1"},
                            {"Content-Type", "text/plain"},
                            {"User-Agent", "Custom/1"},
                            {"X-Empty", ""},
                            {"", "orphan"}};
  Outcomes outcomes;
  const auto ops = operations();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const ClientCall& op = ops[i];
    // One request at a time, waiting for its outcome, so the backend's i-th request belongs to
    // operation i.
    op.call(client, op.path, custom, outcomes);
    const Outcome outcome = outcomes.wait(i + 1);
    EXPECT_TRUE(outcome.success) << op.name;
    EXPECT_EQ(outcome.reply, json::parse(R"({"code":200,"msg":"ok"})")) << op.name;
    EXPECT_TRUE(outcome.onSessionThread) << op.name;

    ASSERT_TRUE(backend.requests().waitForSize(i + 1));
    const auto sent = backend.requests().items()[i];
    EXPECT_EQ(sent.method, op.method) << op.name;
    EXPECT_EQ(sent.target, op.path) << op.name;
    EXPECT_EQ(sent.body, op.sentBody) << op.name;
    const bool post = std::string(op.method) == "POST";
    // POST's fixed Content-Type and User-Agent replace the custom ones; GET keeps the custom
    // values.
    EXPECT_EQ(sent.header("Content-Type"), post ? "Application/json" : "text/plain") << op.name;
    EXPECT_EQ(sent.header("User-Agent"), post ? UAString() : "Custom/1") << op.name;
    EXPECT_EQ(sent.header("Authorization"), "token secret-T1") << op.name;
    EXPECT_FALSE(sent.header("X-Empty")) << op.name;
    // The field with an empty name must not arrive under any name.
    for (const auto& [name, value] : sent.headers) EXPECT_NE(value, "orphan") << op.name;
  }
  EXPECT_EQ(outcomes.size(), ops.size());

  // Neither the Authorization field nor the token reaches the console or the log.
  for (const auto& line : console->lines()) {
    EXPECT_EQ(line.find("secret-T1"), std::string::npos) << line;
  }
  const auto caches = platform::Environment::current().sandbox()->caches();
  EXPECT_EQ(platform::readFile(caches / "Orvane.log").value_or("").find("secret-T1"),
            std::string::npos);
  EXPECT_EQ(testing::suiteFileText().find("secret-T1"), std::string::npos);
}

// Header order on the wire, with the fields curl adds of its own left out.
std::vector<std::string> ourHeaderLines(const std::string& request) {
  // Host, Accept and Content-Length are dropped by name, so the comparison sees only fields the
  // client sets.
  std::vector<std::string> lines;
  for (const auto& line : RawListener::headerLines(request)) {
    const std::string name = line.substr(0, line.find(':'));
    if (name != "Host" && name != "Accept" && name != "Content-Length") lines.push_back(line);
  }
  return lines;
}

TEST_F(APIClientTest, PostSetsCustomFieldsFirstAndGetLast) {
  // The listener answers every connection with this canned response and closes it, so each request
  // opens its own connection.
  RawListener wire("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  storeBaseUrl(wire.url());
  const std::string ua = "User-Agent: " + UAString();
  const HeaderSet custom = {
      {"Authorization", "token T1"}, {"Content-Type", "text/plain"}, {"User-Agent", "Custom/1"}};

  Outcomes outcomes;
  // Each wait precedes the next call so the listener's requests are in call order.
  client.postMethod("/v3/user/", {{"a", 1}}, custom, outcomes.success(), outcomes.failure());
  outcomes.wait(1);
  client.getMethod("/v3/user/?user_id=U1", custom, outcomes.success(), outcomes.failure());
  outcomes.wait(2);
  client.postMethod("/v3/user/", {{"a", 1}}, std::nullopt, outcomes.success(), outcomes.failure());
  outcomes.wait(3);
  client.postMethodString("/v3/trips/v2/sync/", "{}", HeaderSet{}, outcomes.success(),
                          outcomes.failure());
  outcomes.wait(4);

  ASSERT_TRUE(wire.requests().waitForSize(4));
  const auto sent = wire.requests().items();
  // A replaced field keeps the place where it was first set.
  EXPECT_EQ(
      ourHeaderLines(sent[0]),
      (std::vector<std::string>{"Authorization: token T1", "Content-Type: Application/json", ua}));
  // GET sets its fixed fields first; the custom values replace them in place and Authorization is
  // appended last.
  EXPECT_EQ(ourHeaderLines(sent[1]),
            (std::vector<std::string>{"Content-Type: text/plain", "User-Agent: Custom/1",
                                      "Authorization: token T1"}));
  // With no custom set or an empty one, only the two fixed fields are sent.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_EQ(ourHeaderLines(sent[i]),
              (std::vector<std::string>{"Content-Type: Application/json", ua}));
  }
}

TEST_F(APIClientTest, RepliesAreJudgedByTheirBodyNeverByTheirStatus) {
  FakeBackend backend;
  storeBaseUrl(backend.baseUrl());
  struct Case {
    const char* name;
    Reply reply;
    bool success;
    const char* message;  // for a failure, with "KX500"
  };
  // Any JSON object succeeds, whatever the status (500, 401). An empty body, non-JSON, an array, a
  // bare number, truncated JSON or nesting of 65000 levels fails with "Server error" and code
  // KX500.
  const std::vector<Case> cases = {
      {"object", Reply::json(200, R"({"code":200})"), true, nullptr},
      {"500 with an object", Reply::json(500, R"({"code":500,"msg":"boom"})"), true, nullptr},
      {"401 with an object", Reply::tokenExpired(), true, nullptr},
      {"204 empty", Reply::empty(204), false, "Server error"},
      {"not JSON", Reply::text(200, "<html>busy</html>"), false, "Server error"},
      {"list", Reply::json(200, R"([{"code":200}])"), false, "Server error"},
      {"bare number", Reply::json(200, "200"), false, "Server error"},
      {"truncated", Reply::json(200, R"({"code":200)"), false, "Server error"},
      {"nested beyond the reader's limit",
       Reply::json(
           200, R"({"code":200,"data":)" + std::string(65000, '[') + std::string(65000, ']') + "}"),
       false, "Server error"},
  };
  Outcomes outcomes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // One queued reply per request on a single path, consumed in order by the request made right
    // after.
    backend.enqueue("GET", "/v3/trips/active/v2/U1/", c.reply);
    client.getMethod("/v3/trips/active/v2/U1/", {}, outcomes.success(), outcomes.failure());
    const Outcome outcome = outcomes.wait(i + 1);
    EXPECT_EQ(outcome.success, c.success) << c.name;
    EXPECT_TRUE(outcome.onSessionThread) << c.name;
    if (c.success) {
      EXPECT_EQ(outcome.reply, json::parse(c.reply.body)) << c.name;
    } else {
      EXPECT_EQ(outcome.message, c.message) << c.name;
      EXPECT_EQ(outcome.code, "KX500") << c.name;
    }
  }

  // No reply at all: the port no longer listens.
  backend.close();
  client.postMethod("/v3/user/", {}, std::nullopt, outcomes.success(), outcomes.failure());
  const Outcome closed = outcomes.wait(cases.size() + 1);
  EXPECT_FALSE(closed.success);
  EXPECT_EQ(closed.message, "Network error");
  EXPECT_EQ(closed.code, "KX500");
  EXPECT_TRUE(closed.onSessionThread);
  EXPECT_EQ(outcomes.size(), cases.size() + 1);
}

TEST_F(APIClientTest, AReplyThatIsNotHttpIsANetworkError) {
  // The listener sends an SSH banner instead of an HTTP response; this must count as a network
  // error, not a server error.
  RawListener notHttp("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
  storeBaseUrl(notHttp.url());
  Outcomes outcomes;
  client.getMethod("/v3/user/?user_id=U1", {}, outcomes.success(), outcomes.failure());
  const Outcome outcome = outcomes.wait(1);
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.message, "Network error");
  EXPECT_EQ(outcome.code, "KX500");
  // The request did reach the listener once; it was the reply that failed.
  EXPECT_EQ(notHttp.requests().size(), 1u);
}

TEST_F(APIClientTest, RequestThatCannotBeBuiltIsReportedNotSent) {
  FakeBackend backend;
  storeBaseUrl(backend.baseUrl());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  Outcomes outcomes;
  // Base URL and path that form no URL (a blank or a stray ':' in the authority); a blank or a
  // line break in a path is no such case: it goes out percent-encoded.
  client.getMethod(":bad/", {}, outcomes.success(), outcomes.failure());
  // NaN and infinity have no JSON form, so these bodies cannot be serialised.
  client.postMethod("/v3/user/", {{"n", nan}}, std::nullopt, outcomes.success(),
                    outcomes.failure());
  client.postLocationMethod("/v3/location/", {{{"speed", {{"v", inf}}}}}, std::nullopt,
                            outcomes.success(), outcomes.failure());
  client.postMethodString(" sync/", "{}", std::nullopt, outcomes.success(), outcomes.failure());
  // Build failures answer with KX402 and "Invalid request", still through the session's thread.
  for (std::size_t n = 1; n <= 4; ++n) {
    const Outcome outcome = outcomes.wait(n);
    EXPECT_FALSE(outcome.success) << n;
    EXPECT_EQ(outcome.message, "Invalid request") << n;
    EXPECT_EQ(outcome.code, "KX402") << n;
    EXPECT_TRUE(outcome.onSessionThread) << n;
  }

  // A request that can be built still goes; only it reached the backend.
  client.postMethod("/v3/user/", {{"name", "bad \xff byte"}}, std::nullopt, outcomes.success(),
                    outcomes.failure());
  EXPECT_TRUE(outcomes.wait(5).success);
  EXPECT_EQ(outcomes.size(), 5u);
  // Only the fifth request reached the backend, so none of the four unbuildable ones were sent.
  ASSERT_EQ(backend.requests().size(), 1u);
  EXPECT_EQ(backend.requests().items()[0].body, "{\"name\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST_F(APIClientTest, BaseUrlIsFixedByTheFirstRequestOfTheProcess) {
  FakeBackend first;
  FakeBackend second;
  storeBaseUrl(first.baseUrl());
  Outcomes outcomes;
  client.postMethod("/v3/user/", {}, std::nullopt, outcomes.success(), outcomes.failure());
  outcomes.wait(1);

  storeBaseUrl(second.baseUrl());
  client.getMethod("/v3/user/?user_id=U1", {}, outcomes.success(), outcomes.failure());
  outcomes.wait(2);
  // The second request still went to the first backend: the base URL was fixed by the first
  // request.
  EXPECT_EQ(first.requests().size(), 2u);
  EXPECT_EQ(second.requests().size(), 0u);
  EXPECT_EQ(baseUrl(), first.baseUrl());
  // The messaging link reads the stored URL afresh.
  EXPECT_EQ(GetBaseUrl::getBaseUr(), second.baseUrl());
}

// Both stored forms, with one and with two trailing slashes, must be joined to the path without an
// extra slash.
TEST_F(APIClientTest, AStoredBaseUrlEndingInSlashesDoesNotDoubleThePathsSlash) {
  FakeBackend backend;
  const std::string bases[] = {backend.baseUrl() + "/", backend.baseUrl() + "//"};
  Outcomes outcomes;
  for (const auto& base : bases) {
    storeBaseUrl(base);
    // Without this reset, the first stored URL would stay fixed for the second request.
    resetBaseUrlForTesting();
    client.postMethod("/v3/user/logout/", {{"user_id", "U1"}}, std::nullopt, outcomes.success(),
                      outcomes.failure());
  }
  outcomes.wait(2);
  ASSERT_EQ(backend.requests().size(), 2u);
  for (const auto& request : backend.requests().items()) {
    EXPECT_EQ(request.target, "/v3/user/logout/");
  }
}

TEST_F(APIClientTest, WithoutStoredBaseUrlRequestsGoToProduction) {
  FakeBackend backend;
  // The stored base URL is empty here, so the deployment's productionBaseUrl is used.
  platform::Environment::current().setDeployment(
      std::make_shared<platform::Deployment>(std::map<std::string, std::string>{
          {"productionBaseUrl", backend.baseUrl()}, {"testBaseUrl", "https://api-dev.example"}}));
  EXPECT_EQ(GetBaseUrl::getBaseUr(), backend.baseUrl());
  EXPECT_FALSE(GetBaseUrl::isTestEnvironment());
  Outcomes outcomes;
  client.getMethod("/v3/user/?user_id=U1", {}, outcomes.success(), outcomes.failure());
  outcomes.wait(1);
  EXPECT_EQ(backend.requests().size(), 1u);

  // The test environment is an exact match of the stored URL with the test base URL.
  const std::pair<const char*, bool> stored[] = {{"https://api-dev.example", true},
                                                 {"https://API-dev.example", false},
                                                 {"https://api-dev.example/", false},
                                                 {"api-dev.example", false}};
  for (const auto& [url, test] : stored) {
    storeBaseUrl(url);
    EXPECT_EQ(GetBaseUrl::isTestEnvironment(), test) << url;
  }
}

// Records the requests handed to the session instead of sending them.
class RecordingSession final : public platform::HttpSession {
 public:
  // The completion is never called, so handlers never run and no network is touched.
  void dataTask(platform::HttpRequest request, Completion) override {
    requests.push_back(std::move(request));
  }
  void post(platform::Task) override {}
  // No thread is the session's, so code asking isCurrent always gets false.
  bool isCurrent() const override { return false; }
  std::vector<platform::HttpRequest> requests;
};

// With no deployment file and no variable the requests go to the default host: the first one
// says why, once; a stored base URL needs no deployment.
TEST_F(APIClientTest, WithNothingConfiguredTheFirstRequestSaysNoBackendIsConfigured) {
  auto& env = platform::Environment::current();
  const auto session = std::make_shared<RecordingSession>();
  env.setHttpSession(session);
  const std::string unconfigured = "Tarvolin: no backend is configured: no " +
                                   (env.sandbox()->root() / "deployment.json").string() +
                                   " and no TARVOLIN_* variables (TARVOLIN_PRODUCTION_BASE_URL "
                                   "and the like)";
  // With an empty stored URL the message is printed once for two requests; a stored URL prints
  // nothing, even without a deployment.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {unconfigured}},
      {"https://api.example", {}},
  };
  for (const auto& [stored, lines] : cases) {
    SCOPED_TRACE(stored);
    // Loads the sandbox root, which has no deployment.json, so only TARVOLIN_* variables could
    // configure a backend.
    env.setDeployment(platform::Deployment::load(env.sandbox()->root()));
    storeBaseUrl(stored);
    resetBaseUrlForTesting();
    auto console = testing::installCapturingConsole();
    Outcomes outcomes;
    for (int i = 0; i < 2; ++i) {
      client.getMethod("/v3/user/?user_id=U1", {}, outcomes.success(), outcomes.failure());
    }
    EXPECT_EQ(console->lines(), lines);
  }
  // Restores the environment's own session for later tests.
  env.setHttpSession(nullptr);
}

TEST_F(APIClientTest, EveryRequestWaitsSixtySeconds) {
  storeBaseUrl("https://api.example");
  auto session = std::make_shared<RecordingSession>();
  platform::Environment::current().setHttpSession(session);
  Outcomes outcomes;
  // Every operation goes through the recording session, so the requests are inspected without
  // being sent.
  for (const ClientCall& op : operations()) op.call(client, op.path, std::nullopt, outcomes);
  platform::Environment::current().setHttpSession(nullptr);

  ASSERT_EQ(session->requests.size(), 4u);
  for (const auto& request : session->requests) {
    EXPECT_EQ(request.timeout, std::chrono::seconds(60)) << request.url;
    // Each URL is the stored base followed by the operation's path under /v3/.
    EXPECT_EQ(request.url.rfind("https://api.example/v3/", 0), 0u) << request.url;
  }
}

}  // namespace
}  // namespace tarvolin
