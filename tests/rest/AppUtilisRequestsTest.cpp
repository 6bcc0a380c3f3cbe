/*
 * Checks the request pieces AppUtilis builds from stored state: header sets, user and device
 * bodies, the location count and trip bodies, the user lookup path, percent encoding of ids,
 * identity values and the user-agent string. Each test stores tokens and ids through TokenManager
 * and SharedUtil, or changes the fake device through device->update, and then compares the built
 * value with a literal. The fixture's device, read through the expectations, reports brand iPhone,
 * model iPhone 11, system 17.2 and the identifier kUuid.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <regex>

#include "foundation/AppUtilisReset.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "platform/Environment.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "rest/PercentEncoding.hpp"
#include "rest/RestFixture.hpp"
#include "rest/UAString.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;

// Keys in both objects take the value from extra, and new keys are added. Base is taken by value,
// so the caller's object is left as it was.
json merged(json base, const json& extra) {
  base.update(extra);
  return base;
}

constexpr char kNow[] = "2026-01-01T00:00:00.000Z";  // the virtual clock's start
constexpr char kUuid[] = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";

class AppUtilisRequestsTest : public testing::RestFixture {
 protected:
  // All three values are written on every call, so a case never inherits the previous case's
  // tokens. An empty string is stored as it is, not removed.
  void store(const std::string& sdkToken, const std::string& deviceToken,
             const std::string& userId) {
    TokenManager::setSdkToken(sdkToken);
    SharedUtil::setDefaultString(deviceToken, kDeviceToken);
    SharedUtil::setDefaultString(userId, kUserId);
  }
};

TEST_F(AppUtilisRequestsTest, HeaderSetsFollowTheStoredTokens) {
  struct Case {
    const char* sdkToken;
    const char* deviceToken;
    HeaderSet header;
    HeaderSet user;
  };
  // The header set always carries Authorization, even as "token " with no token after it. The user
  // set leaves Authorization out when the token is empty, and leaves Device-Token out when it is
  // empty or holds a control byte such as 0x01 or 0x7f. Device-Uuid is in every user set.
  const Case cases[] = {
      {"T1",
       "ab12",
       {{"Authorization", "token T1"}},
       {{"Authorization", "token T1"}, {"Device-Token", "ab12"}, {"Device-Uuid", kUuid}}},
      {"", "", {{"Authorization", "token "}}, {{"Device-Uuid", kUuid}}},
      {"",
       "ab12",
       {{"Authorization", "token "}},
       {{"Device-Token", "ab12"}, {"Device-Uuid", kUuid}}},
      // A stored device token that holds a control byte is none: no field could carry it.
      {"", "ab\x01z", {{"Authorization", "token "}}, {{"Device-Uuid", kUuid}}},
      {"", "ab\x7f", {{"Authorization", "token "}}, {{"Device-Uuid", kUuid}}},
  };
  for (const auto& c : cases) {
    store(c.sdkToken, c.deviceToken, "U1");
    // The stream text names the failing case as sdkToken/deviceToken.
    EXPECT_EQ(AppUtilis::headerParams(), c.header) << c.sdkToken << "/" << c.deviceToken;
    EXPECT_EQ(AppUtilis::getUserParameter(), c.user) << c.sdkToken << "/" << c.deviceToken;
  }
}

TEST_F(AppUtilisRequestsTest, UserBodiesKeepTheirInclusionRules) {
  const json deviceKeys = {{"brand", "iPhone"},
                           {"model", "iPhone 11"},
                           {"os_version", "17.2"},
                           {"sdk_version", "3.1.6"},
                           {"device_uuid", kUuid}};

  store("T1", "ab12", "U1");
  json full = deviceKeys;
  full["device_token"] = "ab12";
  // createUserParameter adds description only when it is non-empty, as the next check shows.
  // setDescriptionParameter always sends description and user_id, even when they are empty.
  EXPECT_EQ(json(AppUtilis::createUserParameter("courier")),
            merged(full, {{"description", "courier"}}));
  EXPECT_EQ(json(AppUtilis::createUserParameter("")), full);
  EXPECT_EQ(json(AppUtilis::setDescriptionParameter("")),
            merged(full, {{"description", ""}, {"user_id", "U1"}}));
  // This body mixes header-style keys with the lower-case device_uuid key, and it takes the given
  // device token instead of the stored one.
  EXPECT_EQ(
      json(AppUtilis::setDeviceTokenParameter("cd34")),
      json({{"Authorization", "token T1"}, {"Device-Token", "cd34"}, {"device_uuid", kUuid}}));

  // No tokens, no user, no brand or system version: only what is always sent.
  store("", "", "");
  // Clearing the state's model drops "brand" while the "model" key keeps "iPhone 11", so the two
  // keys come from different device fields. Clearing systemVersion drops os_version.
  device->update([](testing::FakeDevice::State& s) {
    s.model = "";
    s.systemVersion = "";
  });
  const json bare = {{"model", "iPhone 11"}, {"sdk_version", "3.1.6"}, {"device_uuid", kUuid}};
  EXPECT_EQ(json(AppUtilis::createUserParameter("")), bare);
  EXPECT_EQ(json(AppUtilis::setDescriptionParameter("")),
            merged(bare, {{"description", ""}, {"user_id", ""}}));
  // With no SDK token, Authorization is left out, but Device-Token is still sent when it is empty.
  EXPECT_EQ(json(AppUtilis::setDeviceTokenParameter("")),
            json({{"Device-Token", ""}, {"device_uuid", kUuid}}));
}

TEST_F(AppUtilisRequestsTest, LocationCountBody) {
  // With nothing stored, both ends of the period are the clock's current time, the count is 0 and
  // no user_id key is sent.
  EXPECT_EQ(
      json(AppUtilis::locationCountParameter()),
      json({{"type", "location_tracker"}, {"started_at", kNow}, {"ended_at", kNow}, {"count", 0}}));

  SharedUtil::setDefaultInteger(42, KLocationCountSDK);
  // 1'767'222'000 seconds is expected to print as 2025-12-31T23:00:00.000Z, one hour before kNow.
  // ended_at stays at the clock's current time.
  SharedUtil::setDefaultDate(platform::Date(std::chrono::seconds(1'767'222'000)),
                             KLocationCountStartedDate);
  SharedUtil::setDefaultString("U1", kUserId);
  const json body = AppUtilis::locationCountParameter();
  EXPECT_EQ(body, json({{"type", "location_tracker"},
                        {"started_at", "2025-12-31T23:00:00.000Z"},
                        {"ended_at", kNow},
                        {"count", 42},
                        {"user_id", "U1"}}));
  // The count must be a JSON integer, not a float or a string that only compares equal.
  EXPECT_TRUE(body["count"].is_number_integer());
}

TEST_F(AppUtilisRequestsTest, TripBodyByAction) {
  SharedUtil::setDefaultString("U1", kUserId);
  const json base = {
      {"user_id", "U1"}, {"version", "v2"}, {"trip_id", "T9"}, {"location_id", "L1"}};
  const auto with = [&](const json& extra) { return merged(base, extra); };
  struct Case {
    const char* name;
    Trip kind;
    std::optional<std::string> description;
    std::optional<std::string> time;
    json expected;
  };
  // For Start, an empty description or time counts as absent: the time falls back to kNow and the
  // description is left out. ForceEnd builds the same body as End. Pause and resume ignore both
  // optional arguments.
  const std::vector<Case> cases = {
      {"start, nothing given", Trip::Start, std::nullopt, std::nullopt,
       with({{"start", true}, {"trip_started_at", kNow}})},
      {"start, empty given", Trip::Start, "", "",
       with({{"start", true}, {"trip_started_at", kNow}})},
      {"start, both given", Trip::Start, "to work", "yesterday",
       with({{"start", true}, {"trip_started_at", "yesterday"}, {"description", "to work"}})},
      {"end", Trip::End, "home", "2026-01-01T01:00:00.000Z",
       with({{"end", true},
             {"trip_ended_at", "2026-01-01T01:00:00.000Z"},
             {"description", "home"}})},
      {"force end", Trip::ForceEnd, "home", "2026-01-01T01:00:00.000Z",
       with({{"end", true},
             {"trip_ended_at", "2026-01-01T01:00:00.000Z"},
             {"description", "home"}})},
      {"pause", Trip::Pause, "ignored", "ignored", with({{"trip_pause", true}})},
      {"resume", Trip::Resume, "ignored", "ignored", with({{"trip_resume", true}})},
      {"delete", Trip::Delete, std::nullopt, std::nullopt, with({{"trip_delete", true}})},
      {"sync", Trip::Sync, std::nullopt, std::nullopt, with({{"trip_sync", true}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json(AppUtilis::tripParameter(c.kind, "T9", "L1", c.description, c.time)), c.expected)
        << c.name;
  }

  // Empty ids and no user still send their keys.
  SharedUtil::setDefaultString("", kUserId);
  // This call uses the default optional arguments. An empty location_id and an empty user_id are
  // still sent as keys.
  EXPECT_EQ(json(AppUtilis::tripParameter(Trip::Pause, "T9", "")), json({{"user_id", ""},
                                                                         {"version", "v2"},
                                                                         {"trip_id", "T9"},
                                                                         {"location_id", ""},
                                                                         {"trip_pause", true}}));
}

TEST_F(AppUtilisRequestsTest, UserLookupPath) {
  // Blanks are removed from values such as the model: "iPhone 11" becomes "iPhone11".
  EXPECT_EQ(AppUtilis::getUserURL("65a1f0c2"),
            "/v3/user/?user_id=65a1f0c2&brand=iPhone&model=iPhone11&os_version=17.2&"
            "sdk_version=3.1.6");
  // Blanks go first, then whatever is left outside URL syntax is encoded: neither a model name
  // nor an id can break the URL or add query pairs of its own.
  device->update([](testing::FakeDevice::State& s) {
    s.machine = "iPad8,1";  // "iPad Pro 11\""
    s.model = "";
    s.systemVersion = "";
  });
  // "U 1&brand=x" loses its blank to give "U1&brand=x", then & and = are encoded as %26 and %3D.
  // The model name loses its blanks and its quote becomes %22. Empty brand and os_version are left
  // out.
  EXPECT_EQ(AppUtilis::getUserURL("U 1&brand=x"),
            "/v3/user/?user_id=U1%26brand%3Dx&model=iPadPro11%22&sdk_version=3.1.6");
  EXPECT_TRUE(platform::isValidHttpUrl("https://api.example" + AppUtilis::getUserURL("U1")));
}

TEST_F(AppUtilisRequestsTest, PercentEncodingOfIds) {
  // Letters, digits, "-", "_", "." and "~" pass unchanged. Every other byte becomes %XX in
  // upper-case hex, byte by byte, so é in UTF-8 gives two escapes. The three-argument string keeps
  // the embedded NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"65a1f0c2e4b0a1b2c3d4e5f6", "65a1f0c2e4b0a1b2c3d4e5f6"},
      {"123", "123"},
      {"A-Z_a.z~", "A-Z_a.z~"},
      {"a b/c?d#e", "a%20b%2Fc%3Fd%23e"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& [id, encoded] : cases) {
    EXPECT_EQ(percentEncoded(id), encoded) << id;
    EXPECT_EQ(pathSegment(id), encoded) << id;
  }
  // pathSegment returns an optional. Empty, "." and ".." are refused because as a path segment
  // they would change the path, but "..." is an ordinary name.
  for (const char* segment : {"", ".", ".."}) EXPECT_FALSE(pathSegment(segment)) << segment;
  EXPECT_EQ(pathSegment("..."), "...");
}

TEST_F(AppUtilisRequestsTest, IdentityValues) {
  EXPECT_EQ(AppUtilis::getBundle(), "com.example.host");
  EXPECT_EQ(AppUtilis::getUUID(), kUuid);

  // The real device's identifier: made once, upper-case, and not wiped by logout.
  platform::Environment::current().setDevice(nullptr);
  const std::string uuid = AppUtilis::getUUID();
  EXPECT_TRUE(std::regex_match(
      uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << uuid;
  // The same value after resetDefaults shows the identifier is kept outside what logout clears.
  EXPECT_TRUE(AppUtilis::resetDefaults());
  platform::Environment::current().setDevice(nullptr);  // read back from its file
  EXPECT_EQ(AppUtilis::getUUID(), uuid);
}

TEST_F(AppUtilisRequestsTest, UserAgent) {
  // The curl version fills the CFNetwork part of the user agent.
  const std::string curl = curl_version_info(CURLVERSION_NOW)->version;
  EXPECT_EQ(platform::httpLibraryVersion(), curl);
  struct Case {
    std::string release;
    std::string darwin;
  };
  // Control bytes, line breaks and NULs are stripped from either end, blanks are kept, and a
  // non-ASCII release leaves the Darwin part empty.
  const Case cases[] = {
      {"23.2.0", "23.2.0"},
      {std::string("\x01"
                   "23.2.0\n\0\0",
                   9),
       "23.2.0"},
      {" 6.1.0-18-amd64 ", " 6.1.0-18-amd64 "},  // blanks are not control characters
      {"23.2.0\xC3\xA9", ""},                    // not ASCII
      {"", ""},
  };
  for (const auto& c : cases) {
    device->update([&](testing::FakeDevice::State& s) { s.kernelRelease = c.release; });
    EXPECT_EQ(UAString(),
              "TarvolinSDK/2.5 iPhone 11 iOS/17.2 CFNetwork/" + curl + " Darwin/" + c.darwin);
  }
}

}  // namespace
}  // namespace tarvolin
