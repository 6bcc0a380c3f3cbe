#include "messaging/AWSConstant.hpp"

#include <charconv>

#include "platform/Environment.hpp"
#include "rest/GetBaseUrl.hpp"

namespace tarvolin::AWSConstant {

namespace {

std::shared_ptr<platform::Deployment> deployment() {
  return platform::Environment::current().deployment();
}

LinkCredentials chooseCredentials() {
  const auto values = deployment();
  if (GetBaseUrl::isTestEnvironment()) {
    return {values->value("testAuthorizerName", "test-iot-authorizer-ios"),
            values->value("testTokenKeyName", "test-iot-authorizer-ios"),
            values->value("testTokenSignature", ""), values->value("testPasswordSalt", "")};
  }
  return {values->value("authorizerName", "iot-authorizer-ios"),
          values->value("tokenKeyName", "iot-authorizer-ios"), values->value("tokenSignature", ""),
          values->value("passwordSalt", "")};
}

}  // namespace

std::string IOT_ENDPOINT() {
  return deployment()->value("iotEndpoint", "");
}

int AWSRegion() {
  const std::string text = deployment()->value("iotRegion", "7");
  int region = 7;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), region);
  return error == std::errc() && end == text.data() + text.size() ? region : 7;
}

const LinkCredentials& linkCredentials() {
  // Never destroyed: the link may still connect from other threads while the process exits.
  static const auto* credentials = new LinkCredentials(chooseCredentials());
  return *credentials;
}

std::string token_value() {
  return deployment()->value("tokenValue", "quilt");
}

const std::string& toSubscribeUser() {
  static const auto* prefix =
      new std::string(GetBaseUrl::isTestEnvironment() ? "test_users/" : "users/");
  return *prefix;
}

}  // namespace tarvolin::AWSConstant
