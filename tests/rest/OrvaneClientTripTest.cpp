// The trip and location operations: trip progress, the trip bodies and records, ids in paths,
// and the reply kinds every operation with a handler shares.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "rest/AppUtilisRequests.hpp"
#include "rest/ClientFixture.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using testing::ClientFixture;
using testing::Operation;
using testing::Reply;
using TripTest = ClientFixture;

// For each trip kind a 201 reply is queued, and the test checks three things: the handler gets the
// reply's msg; the journal entries added by this call are the expected store updates followed by
// "handler"; and Delete and Sync add no store entry.
TEST_F(TripTest, ASuccessfulTripActionHasRecordedItsProgressWhenTheHandlerRuns) {
  struct Case {
    Trip kind;
    std::vector<std::string> store;  // what the trip store was asked, before "handler"
  };
  const std::vector<Case> cases = {
      {Trip::Start, {"saveTripData TR1 ongoing 2026-01-01T08:00:00.000Z L1 0.000000 0 at main"}},
      {Trip::Pause, {"updateStatusOfTrip TR1 paused at main"}},
      {Trip::Resume, {"updateStatusOfTrip TR1 ongoing at main"}},
      {Trip::End, {"updateStatusOfTrip TR1 end at main"}},
      {Trip::ForceEnd, {"updateStatusOfTrip TR1 end at main"}},
      {Trip::Delete, {}},
      {Trip::Sync, {}},
  };
  // Counts every report across the loop and the refusal case, because outcome is indexed by this
  // running total and not by the loop position.
  std::size_t reports = 0;
  for (const Case& c : cases) {
    // Taken for each case, so that the comparison below looks only at entries this call added and
    // not at those of earlier kinds.
    const std::size_t before = journal->entries().size();
    // The same success reply is queued for every kind, which is why Pause or End also expect the
    // message "Trip started successfully".
    backend.enqueue("POST", "/v3/trips/",
                    Reply::json(201, R"({"code":201,"msg":"Trip started successfully"})"));
    const auto params =
        AppUtilis::tripParameter(c.kind, "TR1", "L1", "commute", "2026-01-01T08:00:00.000Z");
    client.trip(params, testing::somewhere(), [r = report()](auto m, auto e) { r(m, e); });
    const auto result = outcome(++reports);
    EXPECT_EQ(result.value, "Trip started successfully") << static_cast<int>(c.kind);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.onSessionThread);
    // The store entries come first and "handler" last, so a handler that ran before the store
    // update would fail this case.
    auto expected = c.store;
    expected.push_back("handler");
    const auto entries = journal->entries();
    EXPECT_EQ(std::vector<std::string>(entries.begin() + static_cast<long>(before), entries.end()),
              expected)
        << static_cast<int>(c.kind);
    // The request body must equal the parameter dictionary serialised as it is, with no field
    // added or dropped.
    EXPECT_EQ(json::parse(backend.requests().items().back().body), json(params));
  }

  // A refused or failed action leaves the store alone.
  const std::size_t before = journal->entries().size();
  backend.enqueue(
      "POST", "/v3/trips/",
      Reply::json(409,
                  R"({"code":409,"msg":"Trip already Started.","error":{"ErrorCode":"KX413"}})"));
  client.trip(AppUtilis::tripParameter(Trip::Start, "TR1", "L1"), testing::somewhere(),
              [r = report()](auto m, auto e) { r(m, e); });
  EXPECT_EQ(outcome(++reports).error, TarvolinError("KX413", "Trip already Started."));
  // The journal gains one entry, the handler's, and no "saveTripData" line, so the 409 left the
  // store untouched.
  EXPECT_EQ(journal->entries().size(), before + 1);
}

TEST_F(TripTest, ATripActionWaitingForABusyMainQueueHoldsUpNoOtherReply) {
  // The main queue is busy until the test lets it go.
  std::promise<void> release;
  // Shared so the lambda can hold its own copy and wait on it while the promise stays with the
  // test.
  const auto released = release.get_future().share();
  testing::Inbox<bool> busy;
  // Posts a task that first reports it has started and then blocks the main queue until release is
  // set.
  mainLoop->async([&busy, released] {
    busy.push(true);
    released.wait();
  });
  // Without this wait, the trip could be handled before the blocking task started, and the test
  // would prove nothing.
  ASSERT_TRUE(busy.waitForSize(1));

  client.trip(AppUtilis::tripParameter(Trip::Pause, "TR1", "L1"), testing::somewhere(),
              [r = report()](auto m, auto e) { r(m, e); });
  // Makes sure the trip request has reached the backend before getUser is issued, so the user
  // reply is the later one.
  ASSERT_TRUE(backend.requests().waitForSize(1));
  client.getUser("U1", [r = report()](auto user, auto e) { r(testing::userIdOf(user), e); });
  // The other call's reply is handled meanwhile, on the same thread the trip's reply came to.
  const auto other = outcome(1);
  EXPECT_EQ(other.value, "U1");
  EXPECT_TRUE(other.onSessionThread);
  // The pause is not recorded yet, because that step needs the blocked main queue.
  EXPECT_EQ(journal->count("updateStatusOfTrip TR1 paused at main"), 0u);

  // Once the main queue is free the progress is recorded, and then the trip's handler runs.
  release.set_value();
  const auto trip = outcome(2);
  EXPECT_EQ(trip.value, "Trip started successfully");
  EXPECT_TRUE(trip.onSessionThread);
  const auto entries = journal->entries();
  ASSERT_GE(entries.size(), 2u);
  // The last two entries show that the status update was written before the trip's handler ran.
  EXPECT_EQ(std::vector<std::string>(entries.end() - 2, entries.end()),
            (std::vector<std::string>{"updateStatusOfTrip TR1 paused at main", "handler"}));
}

TEST_F(TripTest, CreateTripSendsTheStoredUserIdAndHandsOverTheFirstTrip) {
  struct Case {
    const char* name;
    std::optional<JsonDictionary> coordinate;
    json sent;
  };
  // The second case sends a coordinate that carries its own user_id; the expected body replaces it
  // with the stored "U1" and keeps the rest.
  const std::vector<Case> cases = {
      {"no coordinate", std::nullopt, {{"user_id", "U1"}}},
      {"a coordinate with its own user",
       JsonDictionary{{"origin", {{"lat", 52.5}}}, {"user_id", "someone"}},
       {{"origin", {{"lat", 52.5}}}, {"user_id", "U1"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    client.createTrip(c.coordinate,
                      [r = report()](auto trip, auto error) { r(testing::tripIdOf(trip), error); });
    EXPECT_EQ(outcome(i + 1).value, "TR1") << c.name;
    // From the requests seen so far, index i is this case's request.
    EXPECT_EQ(json::parse(requests(i + 1)[i].body), c.sent) << c.name;
  }
}

TEST_F(TripTest, IdsInPathsAndQueriesAreEncodedAndIdsThatNameNoSegmentAreNotSent) {
  // A stored user id with a blank, "&" and "=" shows whether the id is escaped in the path
  // (activeTrip) and in the query (getEventsStatus); left unescaped, "&x=2" would become a second
  // query field.
  SharedUtil::setDefaultString("U 1&x=2", kUserId);
  struct Case {
    const char* name;
    std::function<void(OrvaneClient&, testing::Report)> call;
    std::optional<std::string> target;  // absent: refused, nothing sent
  };
  const auto trip = [](testing::Report r) {
    return [r](auto record, auto error) { r(testing::tripIdOf(record), error); };
  };
  // Worked examples: "a/b c" becomes "a%2Fb%20c" and "../x?y" becomes "..%2Fx%3Fy", so neither can
  // add a path segment or start a query. An id that is exactly ".." or empty is refused with KX402
  // "Invalid request".
  const std::vector<Case> cases = {
      {"getTrips", [&](OrvaneClient& c, auto r) { c.getTrips("a/b c", trip(r)); },
       "/v3/trips/v2/get/a%2Fb%20c/"},
      {"tripSummary", [&](OrvaneClient& c, auto r) { c.tripSummary("../x?y", trip(r)); },
       "/v3/trips/v2/summary/..%2Fx%3Fy/"},
      {"getTrips ..", [&](OrvaneClient& c, auto r) { c.getTrips("..", trip(r)); }, std::nullopt},
      {"tripSummary empty", [&](OrvaneClient& c, auto r) { c.tripSummary("", trip(r)); },
       std::nullopt},
      {"activeTrip",
       [](OrvaneClient& c, auto r) {
         c.activeTrip([r](auto trips, auto error) {
           r(trips ? std::optional<std::string>("trips") : std::nullopt, error);
         });
       },
       "/v3/trips/active/v2/U%201%26x%3D2/"},
      {"getEventsStatus",
       [](OrvaneClient& c, auto r) {
         c.getEventsStatus([r](auto user, auto error) { r(testing::userIdOf(user), error); });
       },
       "/v3/user/?user_id=U%201%26x%3D2"},
  };
  // Counts only the cases that reach the backend, so the request index stays aligned when refused
  // cases send nothing.
  std::size_t sent = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    c.call(client, report());
    const auto result = outcome(i + 1);
    EXPECT_TRUE(result.onSessionThread) << c.name;
    if (c.target) {
      ++sent;
      EXPECT_EQ(requests(sent)[sent - 1].target, *c.target) << c.name;
    } else {
      EXPECT_FALSE(result.value) << c.name;
      EXPECT_EQ(result.error, TarvolinError("KX402", "Invalid request")) << c.name;
    }
  }
  // The campaign id carries "&campaign_log_id=1"; once escaped, it cannot add a second
  // campaign_log_id field to the query.
  client.notificationOpenedHandler("c&campaign_log_id=1");
  ++sent;
  EXPECT_EQ(requests(sent)[sent - 1].target,
            "/v3/user/ctr/?campaign_log_id=c%26campaign_log_id%3D1");
  // The request total equals the sent count, which proves that the refused cases sent nothing.
  EXPECT_EQ(backend.requests().size(), sent);
}

// Every reporting operation gets each failure reply in turn, and then all of them run against a
// closed port. Each must report on the session thread with the expected TarvolinError and must
// store nothing.
TEST_F(TripTest, EveryOperationWithAHandlerReportsEachKindOfFailure) {
  struct Kind {
    const char* name;
    Reply reply;
    TarvolinError error;
    bool onlyWhereDataIsNeeded = false;
  };
  // A numeric code with an ErrorCode gives that ErrorCode with the msg, not the ErrorMessage. A
  // code sent as text counts as a failure that keeps the msg. Replies without a usable msg fall
  // back to "Server error". The two data cases apply only to operations that need data.
  const std::vector<Kind> kinds = {
      {"refusal",
       Reply::json(500, R"({"code":500,"msg":"Trip not yet started",)"
                        R"("error":{"ErrorCode":"KX412","ErrorMessage":"unused"}})"),
       TarvolinError("KX412", "Trip not yet started")},
      {"code as text", Reply::json(200, R"({"code":"200","msg":"Success","data":{}})"),
       TarvolinError("KX500", "Success")},
      {"without code or message", Reply::json(200, R"({"data":[]})"),
       TarvolinError("KX500", "Server error")},
      {"success without data", Reply::json(200, R"({"code":200,"msg":"Success"})"),
       TarvolinError("KX500", "Server error"), true},
      {"success with data of another kind", Reply::json(200, R"({"code":200,"data":[1,2]})"),
       TarvolinError("KX500", "Server error"), true},
      {"not an object", Reply::json(200, R"([{"code":200}])"),
       TarvolinError("KX500", "Server error")},
      {"empty", Reply::empty(200), TarvolinError("KX500", "Server error")},
  };
  std::size_t reports = 0;
  const auto expectFailure = [&](const Operation& op, const char* kind,
                                 const TarvolinError& error) {
    const auto result = outcome(++reports);
    EXPECT_TRUE(result.onSessionThread) << op.name << " " << kind;
    // updateLocation differs from the rest: it hands over the error's message as its value and
    // reports no error.
    if (std::string(op.name) == "updateLocation") {
      EXPECT_EQ(result.value, error.message()) << kind;
      EXPECT_FALSE(result.error) << kind;
      return;
    }
    // Operations flagged emptyTextOnError hand over "" beside the error; the others hand over no
    // value.
    EXPECT_EQ(result.value, op.emptyTextOnError ? std::optional<std::string>("") : std::nullopt)
        << op.name << " " << kind;
    EXPECT_EQ(result.error, error) << op.name << " " << kind;
  };
  for (const Operation& op : testing::operations()) {
    if (!op.reports) continue;
    for (const Kind& kind : kinds) {
      if (kind.onlyWhereDataIsNeeded && !op.needsData) continue;
      backend.enqueue(op.method, op.path, kind.reply);
      op.call(client, report());
      expectFailure(op, kind.name, kind.error);
      // Nothing of a failed reply is stored.
      EXPECT_EQ(TokenManager::getUserId(), "U1") << op.name << " " << kind.name;
    }
  }
  // One journal entry per report means each failure ran only its handler, with no store update or
  // connect.
  EXPECT_EQ(journal->entries().size(), reports) << "only handlers ran";

  // After the port is closed no reply is queued, so each call must fail with KX500 "Network
  // error".
  backend.close();
  for (const Operation& op : testing::operations()) {
    if (!op.reports) continue;
    op.call(client, report());
    expectFailure(op, "closed port", TarvolinError("KX500", "Network error"));
  }
  // The outcome count equals the report count, so no operation reported twice.
  EXPECT_EQ(outcomes.size(), reports);
}

TEST_F(TripTest, SuccessesHandOverTheirRecordsAndMessages) {
  std::size_t reports = 0;
  // Each reporting operation's value on success; at() throws on a missing name, so a new reporting
  // operation needs an entry here.
  const std::map<std::string, std::string> handed = {
      {"createUser", "U1"},
      {"getUser", "U1"},
      {"toggleEvents", "U1"},
      {"getEventsStatus", "U1"},
      {"activeTrip", "1 trips"},
      {"trip", "Trip started successfully"},
      {"createTrip", "TR1"},
      {"tripSummary", "TR1"},
      {"getTrips", "TR1"},
      {"syncTrip", "Success."},
      {"updateLocation", "location recorded successfully."},
      {"locationPublisher", "location count recorded successfully."},
      {"logoutUser", "Logged out"},
  };
  for (const Operation& op : testing::operations()) {
    if (!op.reports) continue;
    // Signing in before each operation keeps logoutUser, or any operation that changes the stored
    // user, from affecting the next one.
    signIn();
    op.call(client, report());
    const auto result = outcome(++reports);
    EXPECT_EQ(result.value, handed.at(op.name)) << op.name;
    EXPECT_FALSE(result.error) << op.name;
  }
  // An active-trips success without a list gives none, and no error.
  signIn();
  // A 200 reply with no data list; the handler still gets an empty list, shown as "0 trips", and
  // not an error.
  backend.enqueue("GET", "/v3/trips/active/v2/U1/", Reply::json(200, R"({"code":200})"));
  testing::operation("activeTrip").call(client, report());
  EXPECT_EQ(outcome(++reports).value, "0 trips");
}

}  // namespace
}  // namespace tarvolin
