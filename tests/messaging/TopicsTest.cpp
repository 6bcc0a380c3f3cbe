/*
 * Checks the MQTT topic strings built from the stored account, project and user ids. It covers the
 * prefix each topic takes from the stored base URL, the empty levels left by missing ids, and the
 * refusal to build a topic from an id or shadow type holding a wildcard, a level separator or a
 * NUL. allTopics() gathers all eight builders in one fixed order so a test can compare them in one
 * step. The fixture's ids, A1, P1 and U1 as the expected strings show, are changed per test
 * through SharedUtil.
 */
#include <gtest/gtest.h>

#include "messaging/AppUtilisMessaging.hpp"
#include "messaging/LinkFixture.hpp"
#include "messaging/MQTTUtilis.hpp"
#include "rest/GetBaseUrl.hpp"

namespace tarvolin::testing {
namespace {

using Topics = std::vector<std::optional<std::string>>;

// Every topic the link builds from the stored ids, in a fixed order.
Topics allTopics() {
  // Positions in this list matter: the used flags in AnIdThatCouldWidenOrMoveATopicBuildsNone
  // refer to them, from 0 for the location subscribe topic to 7 for the user shadow publish topic.
  return {MQTTUtilis::toTopicSubscribe(),        AppUtilis::eventSubscribe(),
          AppUtilis::userlocation("U2"),         AppUtilis::shadowSubscribe("get"),
          AppUtilis::shadowSubscribe("update"),  AppUtilis::shadowPublishMessage(),
          AppUtilis::shadowUserSubscribe("get"), AppUtilis::shadowPublishUserMessage()};
}

// false stores an empty string under KUserBaseUrl rather than removing the key, and the topics
// then come out without the test prefix.
void useTestBaseUrl(bool test) {
  SharedUtil::setDefaultString(test ? rawValue(BaseUrls::development) : std::string(),
                               KUserBaseUrl);
}

using TopicsTest = LinkFixture;

TEST_F(TopicsTest, OwnTopicsFollowTheBaseUrlAtEachCallOtherUsersKeepTheirFirstPrefix) {
  EXPECT_EQ(
      allTopics(),
      (Topics{"locations/A1/P1/U1", "events/A1/P1/U1", "users/U2/locations",
              "$aws/things/account_A1/shadow/get/accepted",
              "$aws/things/account_A1/shadow/update/accepted", "$aws/things/account_A1/shadow/get",
              "$aws/things/user_U1/shadow/get/accepted", "$aws/things/user_U1/shadow/get"}));

  // From here the own topics carry the test_ prefix, while users/U2/locations keeps the plain
  // prefix it got on its first call above.
  useTestBaseUrl(true);
  EXPECT_EQ(allTopics(),
            (Topics{"test_locations/A1/P1/U1", "test_events/A1/P1/U1", "users/U2/locations",
                    "$aws/things/test_account_A1/shadow/get/accepted",
                    "$aws/things/test_account_A1/shadow/update/accepted",
                    "$aws/things/test_account_A1/shadow/get",
                    "$aws/things/test_user_U1/shadow/get/accepted",
                    "$aws/things/test_user_U1/shadow/get"}));

  // Only the exact test URL counts.
  for (const std::string& near : std::vector<std::string>{rawValue(BaseUrls::development) + "/",
                                                          "HTTPS://API-DEV.TARVOLIN.EXAMPLE"}) {
    // The match is exact: a trailing slash or a change of letter case makes the URL count as
    // non-test, so the plain prefix comes back.
    SharedUtil::setDefaultString(near, KUserBaseUrl);
    EXPECT_EQ(MQTTUtilis::toTopicSubscribe(), "locations/A1/P1/U1") << near;
  }
}

TEST_F(TopicsTest, OtherUsersTopicsTakeTheTestPrefixWhenTheFirstUseWasInTheTestEnvironment) {
  useTestBaseUrl(true);
  // The first call for this other user is made under the test URL, so test_users sticks to it
  // through the switch back, while eventSubscribe follows the switch.
  EXPECT_EQ(AppUtilis::userlocation("U2"), "test_users/U2/locations");
  useTestBaseUrl(false);
  EXPECT_EQ(AppUtilis::userlocation("U2"), "test_users/U2/locations");
  EXPECT_EQ(AppUtilis::eventSubscribe(), "events/A1/P1/U1");
}

TEST_F(TopicsTest, MissingIdsLeaveTheirLevelsEmpty) {
  // The ids are removed rather than set empty, and each level they fill becomes an empty segment,
  // so locations/A1/P1/U1 turns into locations///.
  for (const char* key : {kUserId, kAccountId, kProjectId}) SharedUtil::removeKey(key);
  EXPECT_EQ(
      allTopics(),
      (Topics{"locations///", "events///", "users/U2/locations",
              "$aws/things/account_/shadow/get/accepted",
              "$aws/things/account_/shadow/update/accepted", "$aws/things/account_/shadow/get",
              "$aws/things/user_/shadow/get/accepted", "$aws/things/user_/shadow/get"}));
}

TEST_F(TopicsTest, AnIdThatCouldWidenOrMoveATopicBuildsNone) {
  // A plus or hash would make a topic a wildcard, a slash adds a level, and the three-byte string
  // puts a NUL between A and B.
  const std::vector<std::string> unsafe = {"+", "A+", "#", "A/B", std::string("A\0B", 3)};
  // Which topics of allTopics() each stored id goes into.
  struct Use {
    const char* key;
    const char* good;
    std::vector<bool> used;
  };
  const std::vector<Use> uses = {
      {kAccountId, "A1", {true, true, false, true, true, true, false, false}},
      {kProjectId, "P1", {true, true, false, false, false, false, false, false}},
      {kUserId, "U1", {true, true, false, false, false, false, true, true}},
  };
  // The good id is put back after each key, so only one id is bad at a time and a null topic can
  // be blamed on it alone.
  for (const auto& use : uses) {
    for (const auto& id : unsafe) {
      SCOPED_TRACE(std::string(use.key) + " = " + id);
      SharedUtil::setDefaultString(id, use.key);
      const auto topics = allTopics();
      // A topic that embeds the bad id must be null and every other one still built; for
      // kProjectId only positions 0 and 1 go null.
      for (std::size_t i = 0; i < topics.size(); ++i) EXPECT_EQ(!topics[i], use.used[i]) << i;
    }
    SharedUtil::setDefaultString(use.good, use.key);
  }
  for (const auto& id : unsafe) EXPECT_FALSE(AppUtilis::userlocation(id)) << id;
  // Shadow types are refused the same way: a hash after get/, a lone plus, and get followed by a
  // NUL give no topic.
  for (const std::string& type : std::vector<std::string>{"get/#", "+", std::string("get\0", 4)}) {
    EXPECT_FALSE(AppUtilis::shadowSubscribe(type));
    EXPECT_FALSE(AppUtilis::shadowUserSubscribe(type));
  }
  // With all good ids back, the location topic builds normally again.
  EXPECT_EQ(allTopics().front(), "locations/A1/P1/U1");
}

}  // namespace
}  // namespace tarvolin::testing
