// What the link's tests share: settings in memory, a virtual main queue and clock, a fixed
// device, a captured console, the diagnostic log switched on, stored ids U1 / A1 / P1, a fresh
// link, and fakes of the coordinator and the replay that write their calls into one journal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coordinator/OrvaneManager.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"
#include "support/CapturingConsole.hpp"
#include "support/DiagnosticLog.hpp"
#include "support/FakeDevice.hpp"
#include "support/FreshSandbox.hpp"
#include "support/FreshServices.hpp"
#include "support/Inbox.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::testing {

using CallLog = Inbox<std::string>;

class FakeCoordinator final : public OrvaneManager {
 public:
  explicit FakeCoordinator(std::shared_ptr<CallLog> journal) : journal_(std::move(journal)) {}
  void stopTracking() override { journal_->push("stopTracking"); }
  void subscribeEvents() override { journal_->push("subscribeEvents"); }
  void unsubscribeEvents() override { journal_->push("unsubscribeEvents"); }
  void subscribeLocation() override { journal_->push("subscribeLocation"); }
  void unsubscribeLocation() override { journal_->push("unsubscribeLocation"); }

 private:
  std::shared_ptr<CallLog> journal_;
};

/// Notes each replay with the link's flag as the replay found it.
class FakeReplay final : public MqttOfflineLocationUtils {
 public:
  explicit FakeReplay(std::shared_ptr<CallLog> journal) : journal_(std::move(journal)) {}
  void replayStoredMessages() override {
    journal_->push(MQTTManager::sharedInstance().connected ? "replay while connected"
                                                           : "replay while not connected");
  }

 private:
  std::shared_ptr<CallLog> journal_;
};

inline constexpr char kSalt[] = "0123456789abcdefABCDEF0123456789";
inline constexpr char kSignature[] = "c2lnbmF0dXJl+/=";
inline constexpr char kVendorId[] = "7A0E3F50-8D2B-4C1A-9F33-2B9E4D1C0A77";
// SHA-512 of "U1" + "1767225600.0" (the virtual clock's start) + kSalt, computed with sha512sum.
inline constexpr char kPasswordAtStart[] =
    "0af34e5b48c9513112513e0ad8c6b22dce138f07614292ae19ff9bc0893fe74c7348ae58b45144cd300c0fbbbb1a3c"
    "3cc2065126b21fffeed8e093d852a8a0b1";

class LinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    freshServices();
    installFreshSandbox();  // a log of the test's own
    device->update([](FakeDevice::State& state) { state.vendorIdentifier = kVendorId; });
    OrvaneManager::setSharedForTesting(std::make_shared<FakeCoordinator>(journal));
    MqttOfflineLocationUtils::setSharedForTesting(std::make_shared<FakeReplay>(journal));
    MQTTManager::setSharedForTesting(std::make_shared<MQTTManager>());
    SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
    TokenManager::setUserId("U1");
    TokenManager::setAccountId("A1");
    TokenManager::setProjectId("P1");
  }
  void TearDown() override {
    OrvaneManager::setSharedForTesting(nullptr);
    MqttOfflineLocationUtils::setSharedForTesting(nullptr);
  }

  static MQTTManager& link() { return MQTTManager::sharedInstance(); }

  /// The deployment values of the link; `endpoint` empty leaves the endpoint out.
  static void deploy(const std::string& endpoint,
                     std::map<std::string, std::string> values = {{"tokenSignature", kSignature},
                                                                  {"passwordSalt", kSalt}}) {
    if (!endpoint.empty()) values["iotEndpoint"] = endpoint;
    platform::Environment::current().setDeployment(
        std::make_shared<platform::Deployment>(std::move(values)));
  }

  /// Runs the main queue until the condition holds; a real peer gets a generous limit.
  bool pumpUntil(const std::function<bool()>& done) { return loop->runUntil(done); }

  std::shared_ptr<MemoryDefaultsStore> defaults = installMemoryDefaults();
  std::shared_ptr<VirtualLoop> loop = installVirtualLoop();  // 2026-01-01T00:00:00Z
  std::shared_ptr<FakeDevice> device = installFakeDevice();
  std::shared_ptr<CapturingConsole> console = installCapturingConsole();
  std::shared_ptr<CallLog> journal = std::make_shared<CallLog>();
};

}  // namespace tarvolin::testing
