// The public class against the loopback backend and a mosquitto broker together: the link is
// the library's own over Paho, deployed for the broker's websockets listener.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "coordinator/CoordinatorFixture.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "support/Broker.hpp"
#include "support/ShadowResponder.hpp"

namespace tarvolin::testing {

/// Shadow documents that switch everything on: the account's, and the user's listeners.
inline constexpr char kAccountOn[] =
    R"({"state":{"desired":{"location_tracking":true,"pub/sub":true}}})";
inline constexpr char kUserOn[] =
    R"({"state":{"desired":{"event_listener":true,"location_listener":true}}})";

class PeersFixture : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    device->update(
        [](FakeDevice::State& state) { state.vendorIdentifier = processVendorIdentifier(); });
    ASSERT_TRUE(broker.start());
    platform::Environment::current().setDeployment(std::make_shared<platform::Deployment>(
        std::map<std::string, std::string>{{"iotEndpoint", broker.wsEndpoint()},
                                           {"tokenSignature", "c2lnbmF0dXJl+/="},
                                           {"passwordSalt", "0123456789abcdefABCDEF0123456789"}}));
    platform::Environment::current().setIotMessaging(
        std::make_shared<platform::PahoIotMessaging>());
    MQTTManager::setSharedForTesting(std::make_shared<MQTTManager>());
  }
  void TearDown() override {
    // End the session while the test's peers still exist.
    SharedUtil::removeKey(kUserId);
    if (link().connected) {
      link().disconnect();
      pumpUntil([] { return !link().connected; });
    }
    CoordinatorFixture::TearDown();
  }

  static MQTTManager& link() { return MQTTManager::sharedInstance(); }
  static std::string clientId() { return "U1_" + AppUtilis::getUUID(); }
  std::size_t sessions() const {
    const std::string log = broker.log();
    const std::string mark = "as " + clientId() + " (";
    std::size_t count = 0;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
    return count;
  }

  /// Answers the account's and the user's shadow with these documents, then connects the
  /// stored user "U1" of "A1" and "P1"; true once both documents were applied.
  ::testing::AssertionResult connectWithShadows(const std::string& account,
                                                const std::string& user) {
    responder = std::make_unique<ShadowResponder>(broker.tcpPort());
    if (!responder->start()) return ::testing::AssertionFailure() << "no shadow responder";
    responder->setDocument("account_A1", account);
    responder->setDocument("user_U1", user);
    signIn();
    initialize();
    if (!pumpUntil([] { return link().connected.load(); }) ||
        !broker.waitForLog("$aws/things/user_U1/shadow/update/accepted (QoS 0)")) {
      return ::testing::AssertionFailure() << broker.log();
    }
    return ::testing::AssertionSuccess();
  }

  Broker broker;
  std::unique_ptr<ShadowResponder> responder;  // after the broker: it goes first
};

}  // namespace tarvolin::testing
