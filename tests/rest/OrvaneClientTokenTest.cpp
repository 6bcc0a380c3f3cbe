// The SDK token: the exchange itself, and its renewal after a 401 reply to any operation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pipeline/LocationUpdateStatus.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "rest/ClientFixture.hpp"
#include "rest/HeaderFields.hpp"
#include "support/FakeReachability.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using testing::ClientFixture;
using testing::Operation;
using testing::Reply;

// The exchange helper waits for the completion of oAuthTokenGeneration. If no completion arrives,
// it returns {false, false}, so the comparison fails instead of indexing an empty list.
class TokenTest : public ClientFixture {
 protected:
  /// Calls the exchange and waits for its completion: whether it stored a token, and whether
  /// it ran on the session's thread.
  std::pair<bool, bool> exchange(const std::string& key) {
    testing::Inbox<std::pair<bool, bool>> done;
    client.oAuthTokenGeneration(key, [&done](bool stored) {
      done.push({stored, platform::Environment::current().httpSession()->isCurrent()});
    });
    EXPECT_TRUE(done.waitForSize(1));
    return done.items().empty() ? std::pair{false, false} : done.items()[0];
  }
};

TEST_F(TokenTest, ExchangeSendsKeyAndBundleWithoutAuthorizationAndStoresTheToken) {
  // Logging is switched on so the exchange's log line can be checked.
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  EXPECT_EQ(exchange("pk_live"), std::pair(true, true));

  const auto sent = requests(1);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v3/user/token/");
  EXPECT_EQ(json::parse(sent[0].body),
            json({{"publish_key", "pk_live"}, {"bundle_id", "com.example.host"}}));
  EXPECT_FALSE(sent[0].header("Authorization")) << "a token was stored, but is not sent";
  // "sdk-1" comes from the fixture's default token reply, which numbers the tokens it issues
  // starting at 1.
  EXPECT_EQ(TokenManager::getSDKToken(), "sdk-1");
  // Only the reply's message is logged, never the token.
  EXPECT_EQ(logLines(), std::vector<std::string>{"TokenGeneration Token generated"});
  // A successful exchange reports nothing to the delegate.
  EXPECT_TRUE(delegate->errors().empty());
}

TEST_F(TokenTest, EveryOtherReplyCompletesFalseAndKeepsTheStoredToken) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<TarvolinError> reported;  // to onError, its message printed
  };
  // Only a 200 reply with a usable string token counts as success; a 201 reply is refused even
  // though it carries a token. The error code comes from error.ErrorCode and the message from msg.
  // When a reply is not valid JSON, or is empty, nothing is reported to the delegate or printed.
  const std::vector<Case> cases = {
      {"201 counts as a refusal",
       Reply::json(201, R"({"code":201,"msg":"Created","data":{"sdk_token":"sdk-x"},)"
                        R"("error":{"ErrorCode":"KX201","ErrorMessage":"unused"}})"),
       TarvolinError("KX201", "Created")},
      {"refused",
       Reply::json(403, R"({"code":403,"msg":"Invalid key","error":{"ErrorCode":"KX403"}})"),
       TarvolinError("KX403", "Invalid key")},
      {"refused without error or message", Reply::json(500, R"({"code":500})"),
       TarvolinError("KX500", "Server error")},
      {"200 without a token", Reply::json(200, R"({"code":200,"msg":"ok","data":{}})"),
       TarvolinError("KX500", "Server error")},
      {"200 with a numeric token", Reply::json(200, R"({"code":200,"data":{"sdk_token":7}})"),
       TarvolinError("KX500", "Server error")},
      {"200 with an empty token", Reply::json(200, R"({"code":200,"data":{"sdk_token":""}})"),
       TarvolinError("KX500", "Server error")},
      // No request could carry it: every request would be refused.
      {"200 with a token longer than its header carries",
       Reply::json(200, R"({"code":200,"data":{"sdk_token":")" +
                            std::string(HeaderFields::kMostSdkTokenBytes + 1, 't') + "\"}}"),
       TarvolinError("KX500", "Server error")},
      {"200 with a line break in the token",
       Reply::json(200, R"({"code":200,"data":{"sdk_token":"sdk\nx"}})"),
       TarvolinError("KX500", "Server error")},
      {"not JSON", Reply::text(200, "<html>busy</html>"), std::nullopt},
      {"empty", Reply::empty(), std::nullopt},
  };
  // Errors and console lines are counted before each case, so each case checks only what it added.
  for (const Case& c : cases) {
    const std::size_t errorsBefore = delegate->errors().size();
    const std::size_t linesBefore = console->lines().size();
    backend.enqueue("POST", "/v3/user/token/", c.reply);
    EXPECT_EQ(exchange("pk_live"), std::pair(false, true)) << c.name;
    // A refused exchange leaves the token stored by the fixture's signIn in place.
    EXPECT_EQ(TokenManager::getSDKToken(), "sdk-old") << c.name;
    const auto errors = delegate->errors();
    const auto lines = console->lines();
    // A reported failure goes to the delegate exactly once and prints exactly its message as one
    // console line.
    if (c.reported) {
      ASSERT_EQ(errors.size(), errorsBefore + 1) << c.name;
      EXPECT_EQ(errors.back(), *c.reported) << c.name;
      ASSERT_EQ(lines.size(), linesBefore + 1) << c.name;
      EXPECT_EQ(lines.back(), c.reported->message()) << c.name;
    } else {
      EXPECT_EQ(errors.size(), errorsBefore) << c.name;
      EXPECT_EQ(lines.size(), linesBefore) << c.name;
    }
  }

  // With the backend closed, the completion still runs on the session's thread and reports false.
  backend.close();
  EXPECT_EQ(exchange("pk_live"), std::pair(false, true)) << "no reply";
  // Eight: one for each case with a reported error. The not-JSON case, the empty case and the
  // closed backend add none.
  EXPECT_EQ(delegate->errors().size(), 8u);
}

TEST_F(TokenTest, A401RenewsTheTokenAndRepeatsTheSameCallOfAnyOperation) {
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  // The location count renews with the key given at initialisation in this process.
  TokenManager::setPublishKey("pk_memory");
  SharedUtil::setDefaultString("pk_stored", kPublishKey);

  std::size_t sent = 0;
  std::size_t reports = 0;
  for (const Operation& op : testing::operations()) {
    // The previous iteration renewed the token, so signIn restores sdk-old before the next
    // operation.
    signIn();
    const std::size_t logBefore = logLines().size();
    // The operation's first request gets a 401, and later requests fall back to the endpoint's
    // default.
    backend.enqueue(op.method, op.path, Reply::tokenExpired());
    op.call(client, report());
    // An operation with a handler must still report success, on the session's thread, after the
    // renewal.
    if (op.reports) {
      const auto result = outcome(++reports);
      EXPECT_FALSE(result.error) << op.name << " " << result.error->message();
      EXPECT_TRUE(result.onSessionThread) << op.name;
    }
    // Each operation sends exactly three requests: the refused one, the token exchange and the
    // repeat. The variable sent indexes into the growing list of all requests.
    const auto all = requests(sent + 3);
    const auto& first = all[sent];
    const auto& token = all[sent + 1];
    const auto& repeat = all[sent + 2];
    sent += 3;
    const std::string renewed = "sdk-" + std::to_string(tokensIssued.load());

    EXPECT_EQ(first.path, op.path) << op.name;
    EXPECT_EQ(token.target, "/v3/user/token/") << op.name;
    EXPECT_FALSE(token.header("Authorization")) << op.name;
    // Only locationPublisher renews with the key in memory; every other operation uses the stored
    // kPublishKey.
    const std::string key = std::string(op.name) == "locationPublisher" ? "pk_memory" : "pk_stored";
    EXPECT_EQ(json::parse(token.body)["publish_key"], key) << op.name;
    EXPECT_EQ(repeat.method, first.method) << op.name;
    EXPECT_EQ(repeat.target, first.target) << op.name;
    EXPECT_EQ(first.header("Authorization"), "token sdk-old") << op.name;
    EXPECT_EQ(repeat.header("Authorization"), "token " + renewed) << op.name;
    // Built anew: a body that carries the token carries the new one.
    std::string expectedBody = first.body;
    // The 13 characters replaced are exactly "token sdk-old". A body that embeds Authorization
    // must carry the renewed token on the repeat.
    for (std::size_t at; (at = expectedBody.find("token sdk-old")) != std::string::npos;) {
      expectedBody.replace(at, 13, "token " + renewed);
    }
    EXPECT_EQ(repeat.body, expectedBody) << op.name;

    // Two reply lines with the token's line between them, each send after its request line.
    settled(sent);
    const std::string name = op.name;
    std::string requestLine;
    // Only syncTrip and updateLocation log their request body, once before the refused send and
    // again before the repeat.
    if (name == "syncTrip") requestLine = "Sync Trip : " + first.body;
    if (name == "updateLocation") requestLine = "Update location " + first.body;
    std::vector<std::string> expected;
    if (!requestLine.empty()) expected.push_back(requestLine);
    if (*op.replyLog)
      expected.push_back(op.replyLog + json::parse(Reply::tokenExpired().body).dump());
    expected.push_back("TokenGeneration Token generated");
    if (!requestLine.empty()) expected.push_back(requestLine);
    const auto log = logLines();
    std::vector<std::string> lines(log.begin() + static_cast<long>(logBefore), log.end());
    if (*op.replyLog) {
      // The extra line is the repeat's reply. It is checked only by its prefix, because its text
      // depends on the operation's success reply.
      ASSERT_EQ(lines.size(), expected.size() + 1) << op.name;
      EXPECT_EQ(lines.back().rfind(op.replyLog, 0), 0u) << op.name << ": " << lines.back();
      lines.pop_back();
    }
    EXPECT_EQ(lines, expected) << op.name;
  }
  // Each handler was called exactly once, so a renewal never reports twice.
  EXPECT_EQ(outcomes.size(), reports);

  // Neither the token nor the Authorization field ever reaches the log or the console.
  for (const auto& line : logLines()) EXPECT_EQ(line.find("sdk-"), std::string::npos) << line;
  for (const auto& line : console->lines()) EXPECT_EQ(line.find("sdk-"), std::string::npos) << line;
}

TEST_F(TokenTest, RenewalsOfOneCallAreBoundedAndEachRepeatSendsTheCountOfTheFirst) {
  struct Case {
    int expiredReplies;  // 401 replies before the endpoint's default
    std::size_t countRequests;
    std::optional<TarvolinError> error;
  };
  // Up to three renewals are made per call. With 2 expired replies there are 3 count requests and
  // 2 exchanges; with 3 there are 4 and 3. With 100, the call stops after 4 count requests and
  // reports the 401 error with empty text.
  const std::vector<Case> cases = {
      {2, 3, std::nullopt},
      {3, 4, std::nullopt},
      {100, 4, TarvolinError("KX401", "Token expired")},
  };
  std::size_t reports = 0;
  for (const Case& c : cases) {
    int expired = c.expiredReplies;
    int count = 0;
    SharedUtil::setDefaultInteger(count, KLocationCountSDK);
    // Each 401 bumps the stored count, standing in for fixes counted while the token is renewed.
    // expired and count are captured by reference and reset for each case.
    backend.setDefault("POST", "/v3/location/update/", [&](const testing::RecordedRequest&) {
      if (expired-- > 0) {
        SharedUtil::setDefaultInteger(++count, KLocationCountSDK);
        return Reply::tokenExpired();
      }
      return Reply::json(200, R"({"code":200,"msg":"location count recorded successfully."})");
    });
    const std::size_t before = backend.requests().size();
    client.locationPublisher([r = report()](auto message, auto error) { r(message, error); });
    const auto result = outcome(++reports);
    EXPECT_EQ(result.error, c.error) << c.expiredReplies;
    // A failure hands over empty text, not an absent value.
    EXPECT_EQ(result.value, c.error ? "" : "location count recorded successfully.");

    std::vector<int> counts;
    std::size_t tokenRequests = 0;
    const auto sent = backend.requests().items();
    // Only the requests of this case are read: token exchanges are counted, and every other
    // request contributes its body's count.
    for (std::size_t i = before; i < sent.size(); ++i) {
      const auto& request = sent[i];
      if (request.path == "/v3/user/token/") {
        ++tokenRequests;
      } else {
        counts.push_back(json::parse(request.body)["count"].get<int>());
      }
    }
    EXPECT_EQ(counts.size(), c.countRequests) << c.expiredReplies;
    EXPECT_EQ(tokenRequests, c.countRequests - 1) << c.expiredReplies;
    // What was counted meanwhile belongs to the next period, not to this report.
    EXPECT_EQ(counts, std::vector<int>(c.countRequests, 0)) << c.expiredReplies;
  }
  EXPECT_EQ(outcomes.size(), cases.size());
}

TEST_F(TokenTest, TheLocationCountReportsEachFixOnceAcrossARenewal) {
  testing::installFakeReachability();
  SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
  auto& books = LocationUpdateStatus::shared();
  const auto clock = platform::Environment::current().clock();
  // Moving the stored start five minutes back makes the current period count as ended, so
  // updateLocationCount reports it.
  const auto periodEnded = [&] {
    SharedUtil::setDefaultDate(clock->now() - std::chrono::minutes(5), KLocationCountStartedDate);
  };
  std::atomic<int> fixes{0};  // counted on the test's thread and the backend's
  const auto countFixes = [&](int n) {
    for (int i = 0; i < n; ++i, ++fixes) books.addData();
  };
  // The first report's token has expired; three fixes are counted while it is renewed.
  int expired = 1;
  // Only the first count request is refused.
  backend.setDefault("POST", "/v3/location/update/", [&](const testing::RecordedRequest&) {
    if (expired-- > 0) return Reply::tokenExpired();
    return Reply::json(200, R"({"code":200,"msg":"location count recorded successfully."})");
  });
  // Three fixes are counted while the token is renewed.
  backend.setDefault("POST", "/v3/user/token/", [&](const testing::RecordedRequest&) {
    countFixes(3);
    return Reply::json(200, R"({"code":200,"msg":"Token generated","data":{"sdk_token":"sdk-2"}})");
  });

  countFixes(5);
  periodEnded();
  OrvaneLocationCount::sharedInstance().updateLocationCount();
  settled(3);  // the report, the renewal and the repeat
  // The updating flag must be cleared after the repeat, or the second period could not be
  // reported.
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kLocationCountUpdating));
  // The next period holds what was counted during the renewal, and reports it.
  periodEnded();
  OrvaneLocationCount::sharedInstance().updateLocationCount();
  settled(4);

  std::vector<int> counts;
  for (const auto& request : backend.requests().items()) {
    if (request.path != "/v3/location/update/") continue;
    counts.push_back(json::parse(request.body)["count"].get<int>());
  }
  // The first request and its repeat both send 5. The three fixes counted during the renewal make
  // up the next period's 3.
  EXPECT_EQ(counts, (std::vector<int>{5, 5, 3}));
  // Each fix once: the refused first request and its repeat are one report.
  EXPECT_EQ(counts.at(1) + counts.at(2), fixes.load());
  // Once the last report has gone, the stored count is back at zero.
  EXPECT_EQ(SharedUtil::getDefaultInteger(KLocationCountSDK), 0);
}

TEST_F(TokenTest, AFailedRenewalReportsThe401Reply) {
  struct Case {
    const char* name;
    Reply token;
    std::optional<TarvolinError> toDelegate;
  };
  // A refused exchange also reports its own error to the delegate, while a 502 reply that is not
  // JSON reports nothing there.
  const std::vector<Case> cases = {
      {"refused",
       Reply::json(403, R"({"code":403,"msg":"Invalid key","error":{"ErrorCode":"KX403"}})"),
       TarvolinError("KX403", "Invalid key")},
      {"no usable reply", Reply::text(502, "bad gateway"), std::nullopt},
  };
  std::size_t reports = 0;
  std::size_t exchanges = 0;
  for (const Case& c : cases) {
    const std::size_t errorsBefore = delegate->errors().size();
    backend.enqueue("GET", "/v3/user/", Reply::tokenExpired());
    backend.enqueue("POST", "/v3/user/token/", c.token);
    client.getEventsStatus([r = report()](std::optional<TarvolinUser> user, auto error) {
      r(testing::userIdOf(user), error);
    });
    const auto result = outcome(++reports);
    EXPECT_FALSE(result.value) << c.name;
    // The handler receives the original 401 error, not the exchange's.
    EXPECT_EQ(result.error, TarvolinError("KX401", "Token expired")) << c.name;
    const auto errors = delegate->errors();
    EXPECT_EQ(errors.size(), errorsBefore + (c.toDelegate ? 1 : 0)) << c.name;
    if (c.toDelegate && !errors.empty()) {
      EXPECT_EQ(errors.back(), *c.toDelegate) << c.name;
    }

    // An operation without a handler ends silently: nothing is printed but the exchange's own.
    const std::size_t printed = console->lines().size();
    backend.enqueue("POST", "/v3/user/", Reply::tokenExpired());
    backend.enqueue("POST", "/v3/user/token/", c.token);
    client.setUserDescription("night shift");
    // Each case makes four requests: for each of the two operations, the refused request and its
    // exchange, with no repeat.
    exchanges += 4;
    settled(exchanges);
    // The only console line is the exchange's own error message, and only when it had one.
    EXPECT_EQ(console->lines().size(), printed + (c.toDelegate ? 1 : 0)) << c.name;
  }
  EXPECT_EQ(TokenManager::getSDKToken(), "sdk-old");
  // Eight requests: two cases of four each. A failed renewal never repeats the call.
  EXPECT_EQ(backend.requests().size(), 8u) << "nothing was repeated";
}

}  // namespace
}  // namespace tarvolin
