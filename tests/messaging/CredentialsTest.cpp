/*
 * Checks how the link derives its broker credentials and connection settings, with
 * FakeIotMessaging in place of a real client, so each registration and connect is recorded and the
 * test reports statuses by hand. SetUp installs the fake after LinkFixture::SetUp; tests deploy an
 * endpoint, sometimes with extra deployment values, trigger connect or networkReturned, and run
 * the virtual loop so the attempt happens. The clock starts at 1767225600 seconds, and each
 * attempt registers a new manager whose user name and password are derived from that moment.
 */
#include <gtest/gtest.h>

#include "messaging/AppUtilisMessaging.hpp"
#include "messaging/FakeIotMessaging.hpp"
#include "messaging/LinkFixture.hpp"
#include "messaging/MQTTUtilis.hpp"
#include "rest/GetBaseUrl.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
using platform::MqttStatus;

class CredentialsTest : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // Installed after the fixture's SetUp, so the link registers its clients with this fake.
    platform::Environment::current().setIotMessaging(messaging);
  }
  std::shared_ptr<FakeIotMessaging> messaging = std::make_shared<FakeIotMessaging>();
};

TEST_F(CredentialsTest, TimeStampIsTheShortestDecimalWithAFraction) {
  const platform::Date start(std::chrono::seconds(1'767'225'600));
  const std::vector<std::pair<platform::Date, std::string>> cases = {
      {start, "1767225600.0"},         {start + 250ms, "1767225600.25"},
      {start + 1ms, "1767225600.001"}, {start + 123456us, "1767225600.123456"},
      {platform::Date(), "0.0"},       {platform::Date() - 1500ms, "-1.5"},
  };
  // Whole seconds keep ".0" and trailing zeros are trimmed: start plus 250ms gives ".25", never
  // ".250"; dates before the epoch keep their sign.
  for (const auto& [date, text] : cases) EXPECT_EQ(AppUtilis::getCurrentTimeStamp(date), text);
  EXPECT_EQ(AppUtilis::getCurrentTimeStamp(), "1767225600.0");  // the environment's clock
}

TEST_F(CredentialsTest, IdentityAndPasswordComeFromTheStoredUserTheTimeStampAndTheSalt) {
  deploy("https://iot.tarvolin.example/");
  // The stored user id, an underscore, then the device's vendor id.
  EXPECT_EQ(MQTTUtilis::generate_client(), std::string("U1_") + kVendorId);
  EXPECT_EQ(MQTTUtilis::generate_username("1767225600.0"), "sdk_1767225600.0");
  EXPECT_EQ(MQTTUtilis::generate_password("1767225600.0"), kPasswordAtStart);
  // The user id goes into the digest as stored, blanks included.
  TokenManager::setUserId("U 1");
  EXPECT_EQ(MQTTUtilis::generate_password("1767225600.25"),
            "83a0c69b54552f9cf1848aa6a0b3164340d508cc5a9d600c1fd1a7f7042117882a34c8db049c048cff62"
            "e9169fbae9a1c71ff33dce2a1f544b55952f250258a7");
}

TEST_F(CredentialsTest, EachAttemptRegistersFreshCredentialsAndSendsTheAuthorizerValues) {
  deploy("https://iot.tarvolin.example/");
  link().connect();
  loop->runUntilIdle();
  ASSERT_EQ(messaging->registrations().size(), 1u);
  const auto first = messaging->registrations().front();
  EXPECT_EQ(first.region, 7);
  EXPECT_EQ(first.endpoint, "https://iot.tarvolin.example/");
  EXPECT_EQ(first.key, "iot-data-manager-broker-custom-auth-enhanced");
  EXPECT_EQ(first.manager->mqtt.username, "sdk_1767225600.0");
  EXPECT_EQ(first.manager->mqtt.password, kPasswordAtStart);
  // The link keeps the registered manager as its current client.
  EXPECT_EQ(link().iotDataManager.load(), first.manager);
  ASSERT_EQ(first.manager->connects().size(), 1u);
  const auto options = first.manager->connects().front();
  EXPECT_EQ(options.clientId, std::string("U1_") + kVendorId);
  EXPECT_TRUE(options.cleanSession);
  EXPECT_EQ(options.customAuthorizerName, "iot-authorizer-ios");
  EXPECT_EQ(options.tokenKeyName, "iot-authorizer-ios");
  EXPECT_EQ(options.tokenValue, "quilt");
  EXPECT_EQ(options.tokenSignature, kSignature);

  // A later attempt has a new time stamp, hence a new user name and password.
  loop->advanceBy(250ms);
  first.manager->report(MqttStatus::ConnectionError);
  loop->advanceBy(1s);  // the link's wait after a failed attempt
  ASSERT_EQ(messaging->registrations().size(), 2u);
  EXPECT_EQ(messaging->latest()->mqtt.username, "sdk_1767225601.25");
  EXPECT_NE(messaging->latest()->mqtt.password, kPasswordAtStart);
  // Nothing secret reaches the console or the log.
  for (const auto& line : logMessages()) EXPECT_EQ(line.find(kPasswordAtStart), std::string::npos);
  EXPECT_TRUE(console->lines().empty());
}

TEST_F(CredentialsTest, TheTestEnvironmentOfTheFirstAttemptHoldsForTheProcess) {
  deploy("https://iot.tarvolin.example/",
         {{"tokenSignature", kSignature},
          {"passwordSalt", kSalt},
          {"testTokenSignature", "dGVzdA=="},
          {"testPasswordSalt", "test-salt-0123456789abcdefABCDEFGH"},
          {"tokenValue", "other"}});
  // The development base URL picks the test authorizer values, and they persist even after the
  // base URL is cleared.
  for (const std::string& baseUrl : {rawValue(BaseUrls::development), std::string()}) {
    SharedUtil::setDefaultString(baseUrl, KUserBaseUrl);
    // networkReturned retries without the wait that follows a refusal.
    link().networkReturned();  // at once, without the wait after the refusal below
    loop->runUntilIdle();
    const auto manager = messaging->latest();
    ASSERT_TRUE(manager);
    const auto options = manager->connects().at(0);
    EXPECT_EQ(options.customAuthorizerName, "test-iot-authorizer-ios");
    EXPECT_EQ(options.tokenKeyName, "test-iot-authorizer-ios");
    EXPECT_EQ(options.tokenSignature, "dGVzdA==");
    EXPECT_EQ(options.tokenValue, "other");
    // SHA-512 of "U1" + "1767225600.0" + the test salt.
    EXPECT_EQ(manager->mqtt.password,
              "a5c449dee13717d4ea306955c327709265c6f5fb9c85a29e914408c764c92040a294adc2598ed36acc"
              "7e58814cbae3cb975aaf67786942141284d8c3db97aec1");
    // The refusal ends the session so the next pass starts a new attempt.
    manager->report(MqttStatus::ConnectionRefused);
    loop->runUntilIdle();
  }
  // Exactly one registration per pass.
  EXPECT_EQ(messaging->registrations().size(), 2u);
}

TEST_F(CredentialsTest, EachAttemptTakesTheKeepAliveAndConnectTimeoutADeploymentMayShorten) {
  const struct Case {
    const char* name;
    std::map<std::string, std::string> values;
    int keepAlive;
    int connectTimeout;
  } cases[] = {
      // What these mean for a broker that stops answering is measured by IotMessagingTest.
      {"defaults", {}, 12, 10},
      {"shortened", {{"keepAliveSeconds", "2"}, {"connectTimeoutSeconds", "3"}}, 2, 3},
      {"never lengthened", {{"keepAliveSeconds", "90"}, {"connectTimeoutSeconds", "60"}}, 12, 10},
      {"at least a second", {{"keepAliveSeconds", "0"}, {"connectTimeoutSeconds", "-5"}}, 1, 1},
      {"not numbers", {{"keepAliveSeconds", "12s"}, {"connectTimeoutSeconds", ""}}, 12, 10},
  };
  // Values may only shorten the defaults of 12 and 10, with a floor of one second, and values that
  // are not numbers are ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes a copy and adds the signature and salt, without which nothing would be
    // attempted.
    auto values = c.values;
    values["tokenSignature"] = kSignature;
    values["passwordSalt"] = kSalt;
    deploy("https://iot.tarvolin.example/", values);
    link().networkReturned();
    loop->runUntilIdle();
    const auto manager = messaging->latest();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->mqtt.keepAliveSeconds, c.keepAlive);
    EXPECT_EQ(manager->mqtt.connectTimeoutSeconds, c.connectTimeout);
    // A live publish waits for its acknowledgement no longer than the keep-alive.
    EXPECT_EQ(link().acknowledgementBound(), std::chrono::seconds(c.keepAlive));
    // Ending the session lets the next case's networkReturned start fresh.
    manager->report(MqttStatus::ConnectionError);
    loop->runUntilIdle();
  }
}

TEST_F(CredentialsTest, MissingSignatureOrSaltIsReportedOnceAndNothingIsAttempted) {
  // The salt is missing here.
  deploy("https://iot.tarvolin.example/", {{"tokenSignature", kSignature}});
  // Three connects yet only one console line: the refusal is reported once.
  for (int i = 0; i < 3; ++i) {
    link().connect();
    loop->runUntilIdle();
  }
  EXPECT_TRUE(messaging->registrations().empty());
  EXPECT_FALSE(link().iotDataManager.load());
  EXPECT_EQ(console->lines(),
            std::vector<std::string>{
                "MQTT connection not attempted: the deployment lacks the broker endpoint, the "
                "authorizer signature or the password salt"});
}

TEST_F(CredentialsTest, AFailedIdentityStepIsPrintedAndTheLinkTriesAgainAfterItsWait) {
  deploy("https://iot.tarvolin.example/");
  // Makes the identity step fail with this message before any registration.
  messaging->identity->setFailure("The Internet connection appears to be offline.");
  link().connect();
  loop->runUntilIdle();
  EXPECT_TRUE(messaging->registrations().empty());
  EXPECT_EQ(console->lines(),
            std::vector<std::string>{"Identity client initialisation failed: The Internet "
                                     "connection appears to be offline."});

  messaging->identity->setFailure(std::nullopt);
  // After the failure is cleared, the one-second wait brings exactly one new attempt.
  loop->advanceBy(1s);
  EXPECT_EQ(messaging->registrations().size(), 1u);
}

}  // namespace
}  // namespace tarvolin::testing
