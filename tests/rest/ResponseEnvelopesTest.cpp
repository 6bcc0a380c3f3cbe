/*
 * Checks how four reply types are read from parsed JSON, each through a table of replies and the
 * fields expected from them. A field is taken only when its JSON type matches: a code sent as text
 * or as 200.5 stays absent, while 201.0 is read as 201. An error given as a string or a list gives
 * no error at all. Input that is not an object, such as a list, a bare string or null, leaves
 * every field empty.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rest/ActiveTripResponse.hpp"
#include "rest/NotificationResponse.hpp"
#include "rest/OAuthResponse.hpp"
#include "rest/ServerResponse.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using Text = std::optional<std::string>;
using Code = std::optional<std::int64_t>;
using Flag = std::optional<bool>;

TEST(ResponseEnvelopes, ServerResponse) {
  struct Case {
    const char* reply;
    Code code;
    Text msg;
    Flag status;
    bool error;
    Text errorCode;
    Text errorMessage;
  };
  // The fourth case has an error object whose ErrorCode is a number and whose ErrorMessage is
  // null, so the error is present but both of its fields are absent.
  const Case cases[] = {
      {R"({"code":200,"msg":"Success","status":true})", 200, "Success", true, false, {}, {}},
      {R"({"code":401,"msg":"Token expired","status":false,
           "error":{"ErrorCode":"KX401","ErrorMessage":"expired"}})",
       401, "Token expired", false, true, "KX401", "expired"},
      {R"({"code":"200","msg":7,"status":"true","error":"KX402"})", {}, {}, {}, false, {}, {}},
      {R"({"code":201.0,"status":1,"error":{"ErrorCode":402,"ErrorMessage":null}})",
       201,
       {},
       {},
       true,
       {},
       {}},
      {R"({"code":200.5,"msg":null,"error":[]})", {}, {}, {}, false, {}, {}},
      {R"({"code":true})", {}, {}, {}, false, {}, {}},
      {R"({})", {}, {}, {}, false, {}, {}},
      {R"([{"code":200}])", {}, {}, {}, false, {}, {}},
      {R"("text")", {}, {}, {}, false, {}, {}},
  };
  for (const auto& c : cases) {
    const auto r = ServerResponse::fromDictionary(json::parse(c.reply));
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(r.msg, c.msg) << c.reply;
    EXPECT_EQ(r.status, c.status) << c.reply;
    // ASSERT and not EXPECT, because the lines below read through r.error.
    ASSERT_EQ(r.error.has_value(), c.error) << c.reply;
    if (r.error) {
      EXPECT_EQ(r.error->errorCode, c.errorCode) << c.reply;
      EXPECT_EQ(r.error->errorMessage, c.errorMessage) << c.reply;
    }
  }
}

TEST(ResponseEnvelopes, ActiveTripResponseReadsTripsOnlyFromAListOfObjects) {
  struct Case {
    const char* reply;
    std::vector<std::string> tripIds;
  };
  // A data list with any element that is not an object, such as a string or null, gives no trips
  // at all, not even the objects before it. Data given as a single object gives none either.
  const Case cases[] = {
      {R"({"code":200,"data":[{"id":"T1","is_started":true},{"id":"T2"}]})", {"T1", "T2"}},
      {R"({"code":200,"data":[]})", {}},
      {R"({"code":200,"data":{"id":"T1"}})", {}},
      {R"({"code":200,"data":[{"id":"T1"},"T2"]})", {}},
      {R"({"code":200,"data":[{"id":"T1"},null]})", {}},
      {R"({"code":200})", {}},
  };
  for (const auto& c : cases) {
    const auto r = ActiveTripResponse::fromDictionary(json::parse(c.reply));
    EXPECT_EQ(r.code, 200) << c.reply;
    std::vector<std::string> ids;
    // "?" stands for a trip without an id, so a dropped id would show in the comparison.
    for (const auto& trip : r.trips) ids.push_back(trip.tripId.value_or("?"));
    EXPECT_EQ(ids, c.tripIds) << c.reply;
  }

  // The code, sent as text, is dropped, while msg, status, trips and the error are still read.
  const auto r = ActiveTripResponse::fromDictionary(json::parse(
      R"({"code":"200","msg":"Success","status":true,"data":[{"id":"T1","is_started":true}],
          "error":{"ErrorCode":"KX402"}})"));
  EXPECT_FALSE(r.code);
  EXPECT_EQ(r.msg, "Success");
  EXPECT_EQ(r.status, true);
  ASSERT_EQ(r.trips.size(), 1u);
  EXPECT_TRUE(r.trips[0].started);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->errorCode, "KX402");
}

TEST(ResponseEnvelopes, OAuthResponse) {
  struct Case {
    const char* reply;
    Code code;
    Text token;
    Text errorCode;
  };
  // The token is read only from a string "sdk_token" inside a "data" object. A number, a data
  // string or list, or a top-level token gives none, and an error given as a string gives no error
  // code.
  const Case cases[] = {
      {R"({"code":200,"msg":"ok","status":true,"data":{"sdk_token":"T1"}})", 200, "T1", {}},
      {R"({"code":403,"error":{"ErrorCode":"KX403","ErrorMessage":"wrong key"}})",
       403,
       {},
       "KX403"},
      {R"({"code":200,"data":{"sdk_token":12345}})", 200, {}, {}},
      {R"({"code":200,"data":"T1","error":"KX403"})", 200, {}, {}},
      {R"({"code":200,"data":[{"sdk_token":"T1"}]})", 200, {}, {}},
      {R"({"code":"200","sdk_token":"T1"})", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto r = OAuthResponse::fromDictionary(json::parse(c.reply));
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(r.sdk_Token, c.token) << c.reply;
    EXPECT_EQ(r.errorCode, c.errorCode) << c.reply;
  }
  const auto full = OAuthResponse::fromDictionary(
      json::parse(R"({"code":200,"msg":"Success","status":false,"data":{"sdk_token":"T1"}})"));
  EXPECT_EQ(full.msg, "Success");
  EXPECT_EQ(full.status, false);
}

TEST(ResponseEnvelopes, NotificationResponse) {
  struct Case {
    const char* userInfo;
    Text cid;
    Text type;
  };
  // A cid or type of the wrong JSON type is absent, and a null payload gives neither.
  const Case cases[] = {
      {R"({"cid":"C1","type":"tarvolin","aps":{}})", "C1", "tarvolin"},
      {R"({"cid":"C1"})", "C1", {}},
      {R"({"cid":17,"type":["tarvolin"]})", {}, {}},
      {R"(null)", {}, {}},
  };
  for (const auto& c : cases) {
    const auto r = NotificationResponse::fromDictionary(json::parse(c.userInfo));
    EXPECT_EQ(r.cid, c.cid) << c.userInfo;
    EXPECT_EQ(r.type, c.type) << c.userInfo;
  }
}

}  // namespace
}  // namespace tarvolin
