// A stored SDK token that its request header cannot carry (too long for the field, or holding a
// line break) would have every request refused for good: it counts as none, so a fresh token is
// fetched, takes the secure item's place, and the request goes out. The longest token the field
// carries is used as it is.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "coordinator/CoordinatorFixture.hpp"
#include "rest/HeaderFields.hpp"

namespace tarvolin::testing {
namespace {

class StoredTokensTest : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
    SharedUtil::setDefaultString(backend.baseUrl(), KUserBaseUrl);
  }
  static std::filesystem::path tokenItem() {
    return platform::Environment::current().sandbox()->library() / "Keychain" / kSDKToken;
  }
};

TEST_F(StoredTokensTest, AnSdkTokenItemNoHeaderCanCarryIsFetchedAnewAndReplacedAndRequestsGoOut) {
  constexpr std::size_t most = HeaderFields::kMostSdkTokenBytes;
  struct Case {
    const char* name;
    std::string item;
    bool fetchedAnew;
  };
  const std::vector<Case> cases = {
      {"1 MiB, planted in the keychain folder", std::string(std::size_t{1} << 20, 't'), true},
      {"one byte longer than the field carries", std::string(most + 1, 't'), true},
      {"a line break in it", "sdk-old\n", true},
      {"the longest the field carries", std::string(most, 't'), false},
  };
  SharedUtil::setDefaultString("U1", kUserId);
  TokenManager::setPublishKey("pk_live");
  std::filesystem::create_directories(tokenItem().parent_path());
  int issued = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::ofstream(tokenItem(), std::ios::binary | std::ios::trunc) << c.item;

    Tarvolin::getUser("U1", userHandler());
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == i + 1; }));
    EXPECT_EQ(outcomes.items().back(), (Outcome{"U1", std::nullopt}));
    const std::string token = c.fetchedAnew ? "sdk-" + std::to_string(++issued) : c.item;
    EXPECT_EQ(backend.requests().items().back().header("Authorization"), "token " + token);
    std::ifstream item(tokenItem(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(item), {}), token);
  }
  EXPECT_EQ(tokensIssued, issued);
}

}  // namespace
}  // namespace tarvolin::testing
