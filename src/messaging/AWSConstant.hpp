// The constants of the broker link. The deployment provides the endpoint, the region, the
// authorizer's names, token value and signatures and the password salts (platform::Deployment
// keys in brackets); nothing here is stored in the settings suite.
//
// Environment: the link is in the test environment while GetBaseUrl::isTestEnvironment() holds.
// The authorizer values, the salt and the prefix of other users' topics are fixed by the first
// call that asks for them in the process and keep that environment even when the base URL
// changes later. Everything here is safe from any thread.
#pragma once

#include <string>

namespace tarvolin::AWSConstant {

/// The account's data endpoint, "https://" + host + "/" ("iotEndpoint"); empty when the
/// deployment gives none.
std::string IOT_ENDPOINT();
/// The messaging client's region number ("iotRegion", default 7).
int AWSRegion();
/// The key the messaging client is registered and looked up under.
inline constexpr char ASWIoTDataManager[] = "iot-data-manager-broker-custom-auth-enhanced";

/// What the authorizer and the password need, fixed once per process.
struct LinkCredentials {
  /// "test-iot-authorizer-ios" or "iot-authorizer-ios" ("testAuthorizerName",
  /// "authorizerName").
  std::string custom_authorizer_name;
  /// The name of the token key: the same two texts by default ("testTokenKeyName",
  /// "tokenKeyName").
  std::string token_name;
  /// The authorizer's signature of the token value ("testTokenSignature", "tokenSignature"); no
  /// default.
  std::string token_signature;
  /// Mixed into the password digest ("testPasswordSalt", "passwordSalt"); no default.
  std::string MQTT_salt;
};

/// Chosen by the environment at the first call, then unchanged.
const LinkCredentials& linkCredentials();

/// The token value sent to the authorizer ("tokenValue", default "quilt"); not switched by the
/// environment.
std::string token_value();

/// "test_users/" or "users/": the prefix of other users' topics, chosen at the first call.
const std::string& toSubscribeUser();
/// The next call of linkCredentials and of toSubscribeUser chooses again, as the first call of
/// a new process would (what was handed out stays valid).
void resetForTesting();

/// How soon the link gives up on a broker that answers nothing: the keep-alive of a session
/// ("keepAliveSeconds", default 12: a session notices such a broker within 35 s) and the
/// longest an attempt may take to come up ("connectTimeoutSeconds", default 10: given up within
/// 15 s); see platform::MqttConfiguration for the rule. A deployment
/// may shorten either to a whole number of seconds from 1, never lengthen it. Read at each
/// attempt.
struct LinkTimings {
  int keepAliveSeconds;
  int connectTimeoutSeconds;
};
LinkTimings linkTimings();

}  // namespace tarvolin::AWSConstant
