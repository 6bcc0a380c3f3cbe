// The start values that come with the first SDK token (own positions not subscribed, offline
// tracking on, publisher off) are in place before that token is stored, by whichever exchange
// stores it, and never undo a choice the host made: not when the start-up's own exchange
// completes after the host's exchange and the host's choices, and not at a relaunch, also one that
// has to fetch the token again. A logout's wipe leaves no choice behind, so the next start-up
// writes them all.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <ostream>

#include "coordinator/CoordinatorFixture.hpp"
#include "support/FreshServices.hpp"
#include "support/HeldReply.hpp"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;

// The three settings the start values write.
struct Choices {
  bool ownPositionsSubscribed = false;
  bool offlineTracking = false;
  bool publisher = false;
  friend bool operator==(const Choices&, const Choices&) = default;
  friend void PrintTo(const Choices& c, std::ostream* out) {
    *out << "subscribed " << c.ownPositionsSubscribed << ", offline tracking " << c.offlineTracking
         << ", publisher " << c.publisher;
  }
};

constexpr Choices kStartValues{false, true, false};
// Each the other way round.
constexpr Choices kHostsChoices{true, false, true};

Choices stored() {
  return {SharedUtil::getDefaultBoolean(kLocationListenerSubscribe),
          SharedUtil::getDefaultBoolean(kOfflineTracking), TokenManager::getLocationPublisher()};
}

Reply tokenReply(const std::string& token) {
  return Reply::json(
      200, R"({"code":200,"msg":"Token generated","data":{"sdk_token":")" + token + "\"}}");
}

class FirstTokenTest : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  }

  /// The host's choices, kHostsChoices: self tracking (own positions subscribed, the publisher
  /// off), then publish-and-save (the publisher on), then offline tracking off.
  static void choose() {
    Tarvolin::startSelfTracking(TarvolinTrackingMode::passive, nullptr);
    Tarvolin::publishSave(std::nullopt);
    Tarvolin::offlineLocationTracking(false);
  }

  /// A new process on this sandbox: the settings and secure items are what the last one left.
  void relaunch() {
    freshServices();
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  }

  std::size_t printedCount(const std::string& line) const {
    const auto lines = console->lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(FirstTokenTest, TheHostsChoicesOnTheFirstTokenSurviveTheStartUpsLateExchangeAndARelaunch) {
  HeldReply held(tokenReply("sdk-start-up"));
  std::atomic<int> exchanges{0};
  backend.setDefault("POST", "/v3/user/token/",
                     [&, hold = held.responder()](const RecordedRequest& request) {
                       if (++exchanges == 1) return hold(request);
                       return tokenReply("sdk-host");
                     });
  initialize();
  ASSERT_TRUE(held.waitForArrival());

  // The host's call, made before any token is stored, runs an exchange of its own, which stores
  // the first token; the user is created with it.
  Tarvolin::createUser("driver", userHandler());
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
  EXPECT_EQ(outcomes.items().front(), (Outcome{"U1", std::nullopt}));
  EXPECT_EQ(TokenManager::getSDKToken(), "sdk-host");
  EXPECT_EQ(stored(), kStartValues) << "the token came without the start values";
  choose();
  EXPECT_EQ(stored(), kHostsChoices);

  // Only now does the start-up's exchange complete.
  held.letGo();
  ASSERT_TRUE(pumpUntil([this] { return printed("Tarvolin initialized Success"); }));
  loop->runUntilIdle();
  EXPECT_EQ(stored(), kHostsChoices);
  // As the backend answered them: the start-up's token after the user.
  EXPECT_EQ(requestLines(),
            (Lines{"POST /v3/user/token/", "POST /v3/user/", "POST /v3/user/token/"}));

  relaunch();
  initialize();
  loop->runUntilIdle();
  EXPECT_EQ(stored(), kHostsChoices);
  EXPECT_EQ(exchanges, 2) << "the stored token is used: no exchange";
}

TEST_F(FirstTokenTest, AStartUpThatFetchesTheTokenAgainKeepsTheHostsChoicesUnlessALogoutWiped) {
  const auto keychainItem = [] {
    return platform::Environment::current().sandbox()->library() / "Keychain" / kSDKToken;
  };
  struct Case {
    const char* name;
    std::function<void()> lost;
    Choices expected;
  };
  const std::vector<Case> cases = {
      {"the token item gone", [] { SharedUtil::removeSecureString(kSDKToken); }, kHostsChoices},
      {"a token item of 1 MiB, more than its header carries",
       [&] { std::ofstream(keychainItem()) << std::string(std::size_t{1} << 20, 't'); },
       kHostsChoices},
      {"logged out",
       [this] {
         Tarvolin::logoutUser(messageHandler());
         ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
         EXPECT_EQ(outcomes.items().back(), (Outcome{"Logged out", std::nullopt}));
       },
       kStartValues},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    signIn();
    choose();
    relaunch();
    c.lost();
    initialize();
    ASSERT_TRUE(pumpUntil([&] { return printedCount("Tarvolin initialized Success") == i + 1; }));
    loop->runUntilIdle();
    EXPECT_EQ(TokenManager::getSDKToken(), "sdk-" + std::to_string(i + 1));
    EXPECT_EQ(stored(), c.expected);
  }
}

}  // namespace
}  // namespace tarvolin::testing
