/*
 * Reads the broker link's settings from the current environment's deployment. Most values are read
 * again at every call. The credentials and the topic prefix are different: the first caller builds
 * them under one mutex, and they are kept in a process-wide holder and returned by reference.
 * resetForTesting moves them into a retired list rather than freeing them, so references handed
 * out earlier stay valid. linkTimings lets a deployment lower the platform's default timings but
 * never raise them.
 */
#include "messaging/AWSConstant.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/network/IotMessaging.hpp"
#include "rest/GetBaseUrl.hpp"

namespace tarvolin::AWSConstant {

namespace {

std::shared_ptr<platform::Deployment> deployment() {
  return platform::Environment::current().deployment();
}

// The test environment reads the "test"-prefixed keys. The signature and salt default to empty,
// and initialiseMQTT refuses to connect while either is empty.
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

// The deployment's whole number under the key, or `fallback` when it gives none or no number.
int deployedNumber(const std::shared_ptr<platform::Deployment>& values, const std::string& key,
                   int fallback) {
  const auto text = values->value(key);
  if (!text) return fallback;
  int number = fallback;
  // from_chars must consume the whole text. "12s" stops at 's' and "" fails outright, so both fall
  // back; an out-of-range value reports an error and falls back too.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  return error == std::errc() && end == text->data() + text->size() ? number : fallback;
}

// What the first call fixed. Never destroyed, nor what a test's reset retired: the link may
// still connect from other threads while the process exits, with a reference it was given.
struct Fixed {
  std::mutex mutex;
  std::shared_ptr<const LinkCredentials> credentials;
  std::shared_ptr<const std::string> prefix;
  std::vector<std::shared_ptr<const void>> retired;
};

Fixed& fixed() {
  static auto* fixed = new Fixed();
  return *fixed;
}

}  // namespace

std::string IOT_ENDPOINT() {
  return deployment()->value("iotEndpoint", "");
}

int AWSRegion() {
  return deployedNumber(deployment(), "iotRegion", 7);
}

const LinkCredentials& linkCredentials() {
  auto& f = fixed();
  std::lock_guard lock(f.mutex);
  // Only the first call, under the lock, builds the credentials. Later calls return the same
  // object even if the environment has changed since.
  if (!f.credentials) f.credentials = std::make_shared<LinkCredentials>(chooseCredentials());
  return *f.credentials;
}

std::string token_value() {
  return deployment()->value("tokenValue", "quilt");
}

const std::string& toSubscribeUser() {
  auto& f = fixed();
  std::lock_guard lock(f.mutex);
  if (!f.prefix) {
    f.prefix =
        std::make_shared<std::string>(GetBaseUrl::isTestEnvironment() ? "test_users/" : "users/");
  }
  return *f.prefix;
}

void resetForTesting() {
  auto& f = fixed();
  std::lock_guard lock(f.mutex);
  // Each reset adds two entries to the retired list, even when nothing was built yet (an empty
  // pointer is pushed).
  f.retired.push_back(std::exchange(f.credentials, nullptr));
  f.retired.push_back(std::exchange(f.prefix, nullptr));
}

LinkTimings linkTimings() {
  // A default-constructed configuration supplies the longest allowed value for each timing.
  const platform::MqttConfiguration defaults;
  const auto values = deployment();
  const auto shortened = [&](const char* key, int longest) {
    // Worked example with a default of 12: a deployed 30 gives 12, 0 or -5 gives 1, and a missing
    // or unreadable value gives 12.
    return std::clamp(deployedNumber(values, key, longest), 1, longest);
  };
  return {shortened("keepAliveSeconds", defaults.keepAliveSeconds),
          shortened("connectTimeoutSeconds", defaults.connectTimeoutSeconds)};
}

}  // namespace tarvolin::AWSConstant
