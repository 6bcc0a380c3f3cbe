// A stored SDK token that its request header cannot carry (too long for the field, or holding a
// control byte) would have every request refused for good: it counts as none, so a fresh token is
// fetched, takes the secure item's place, and the request goes out. The longest token the field
// carries is used as it is. No request carries a control byte in a header: a token reply holding
// one is refused, and an identifier holding one is left out of its field.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "coordinator/CoordinatorFixture.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "platform/device/Device.hpp"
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
      {"a control byte in it", "sdk\x01old", true},
      {"a DEL in it", "sdk\x7fold", true},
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

// Any byte a header field value may not hold: a control byte other than the tab, or DEL.
bool carriesControlByte(const RecordedRequest& request) {
  return std::any_of(request.headers.begin(), request.headers.end(), [](const auto& field) {
    return std::any_of(field.second.begin(), field.second.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && c != '\t') || u == 0x7f;
    });
  });
}

TEST_F(StoredTokensTest, NoRequestCarriesAControlByteOfATokenReplyOrAStoredIdentifier) {
  const std::string identifier = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";
  struct Case {
    const char* name;
    std::string tokenInReply;  // as JSON writes it
    std::string vendorIdentifier;
    bool replyRefused;
  };
  const std::vector<Case> cases = {
      {"a token reply with 0x01", R"(abc\u0001def)", identifier, true},
      {"a token reply with 0x7F", R"(abc\u007fdef)", identifier, true},
      {"a stored identifier with 0x01", "sdk-fresh", identifier.substr(0, 34) + "\x01" + "3",
       false},
      {"a stored identifier with 0x7F", "sdk-fresh", "\x7f" + identifier.substr(1), false},
  };
  SharedUtil::setDefaultString("U1", kUserId);
  TokenManager::setPublishKey("pk_live");
  auto& environment = platform::Environment::current();
  platform::LinuxDevice::Options device;
  device.vendorIdentifierFile = environment.sandbox()->library() / "VendorIdentifier";
  std::size_t carried = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    SharedUtil::removeSecureString(kSDKToken);
    ASSERT_EQ(c.vendorIdentifier.size(), 36u);
    ASSERT_TRUE(
        platform::writeFileAtomically(device.vendorIdentifierFile, c.vendorIdentifier, 0600));
    environment.setDevice(std::make_shared<platform::LinuxDevice>(device));
    backend.enqueue(
        "POST", "/v3/user/token/",
        Reply::json(200, R"({"code":200,"data":{"sdk_token":")" + c.tokenInReply + R"("}})"));
    const std::size_t sentBefore = backend.requests().size();
    const std::size_t errorsBefore = delegate->errors().size();

    Tarvolin::getUser("U1", userHandler());
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == i + 1; }));
    const auto sent = backend.requests().items();
    const std::vector ofCase(sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), sent.end());
    const auto carrying =
        static_cast<std::size_t>(std::count_if(ofCase.begin(), ofCase.end(), carriesControlByte));
    EXPECT_EQ(carrying, 0u);
    carried += carrying;
    if (c.replyRefused) {
      // Malformed: nothing stored, KX500 to onError, and the call refused.
      EXPECT_EQ(TokenManager::getSDKToken(), "");
      const auto errors = delegate->errors();
      EXPECT_EQ(
          std::vector(errors.begin() + static_cast<std::ptrdiff_t>(errorsBefore), errors.end()),
          std::vector{TarvolinError("KX500", "Server error")});
      EXPECT_EQ(
          outcomes.items().back(),
          (Outcome{std::nullopt, TarvolinError("KX402", OrvaneStatus::ERROR_PUBLISHABLE_KEY)}));
      EXPECT_EQ(ofCase.size(), 1u) << "only the exchange went out";
    } else {
      // The identifier is left out of its field; the request goes out.
      EXPECT_EQ(outcomes.items().back(), (Outcome{"U1", std::nullopt}));
      EXPECT_EQ(ofCase.size(), 2u);
      EXPECT_EQ(ofCase.back().header("Authorization"), "token sdk-fresh");
      EXPECT_EQ(ofCase.back().header("Device-Uuid"), std::nullopt);
    }
  }
  EXPECT_EQ(carried, 0u) << "requests that carried a control byte, of "
                         << backend.requests().size();
}

}  // namespace
}  // namespace tarvolin::testing
