// The development backend run in the test's own process on free 127.0.0.1 ports, with its log
// kept, and the library pointed at it through its deployment settings: the real REST client,
// HTTP session and MQTT link, a real main-queue thread, a fixed device.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devserver/DevServer.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "peers/MqttPeer.hpp"
#include "platform/Environment.hpp"
#include "platform/network/IotMessaging.hpp"
#include "rest/OrvaneClient.hpp"
#include "rest/RestFixture.hpp"
#include "support/Inbox.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {

/// True once the condition holds; a real peer gets a generous limit.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPeerWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class DevServerFixture : public RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    auto& environment = platform::Environment::current();
    environment.setMainQueue(mainLoop);
    environment.setBackgroundQueue(std::make_shared<platform::ThreadPoolQueue>());
    environment.setClock(std::make_shared<platform::SystemClock>());
    environment.setIotMessaging(std::make_shared<platform::PahoIotMessaging>());
    MQTTManager::setSharedForTesting(std::make_shared<MQTTManager>());
    adjust(config);
    server = std::make_unique<devserver::DevServer>(
        config, [this](const std::string& line) { log.push(line); });
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    auto values = server->deploymentValues();
    deployment(values);
    environment.setDeployment(std::make_shared<platform::Deployment>(values));
  }
  void TearDown() override {
    // The link ends while the backend is still there, and does not come back.
    SharedUtil::removeKey(kUserId);
    if (link().connected) {
      link().disconnect();
      EXPECT_TRUE(eventually([] { return !link().connected; }));
    }
    MQTTManager::setSharedForTesting(nullptr);
    if (server) server->stop();
  }

  /// A test's changes to the backend's settings and to the library's deployment.
  virtual void adjust(devserver::DevServerConfig&) {}
  virtual void deployment(std::map<std::string, std::string>&) {}

  static MQTTManager& link() { return MQTTManager::sharedInstance(); }
  static OrvaneClient& client() { return OrvaneClient::sharedInstance(); }

  /// The library's token exchange with the key; its outcome.
  static bool exchangeToken(const std::string& key) {
    Inbox<bool> stored;
    client().oAuthTokenGeneration(key, [&](bool ok) { stored.push(ok); });
    return stored.waitForSize(1) && stored.items().front();
  }

  /// A token, then a user through the library; the user's id, empty when it failed.
  static std::string signUp() {
    TokenManager::setPublishKey("pk_dev_local");  // what a renewal exchanges
    if (!exchangeToken("pk_dev_local")) return {};
    Inbox<std::optional<TarvolinUser>> users;
    client().createUser("devserver test",
                        [&](std::optional<TarvolinUser> user, std::optional<TarvolinError>) {
                          users.push(std::move(user));
                        });
    if (!users.waitForSize(1) || !users.items().front()) return {};
    return users.items().front()->userId();
  }

  /// How an observer connects to the broker's plain listener: with the deployment's credentials.
  peers::MqttPeer::Options observer() const {
    const auto values = server->deploymentValues();
    return {.userName = values.at("observerUserName"), .password = values.at("observerPassword")};
  }

  /// True once a log line holds the text.
  bool logged(const std::string& text) const {
    return log.waitUntil([&](const std::vector<std::string>& lines) {
      for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

  ScratchFolder folder{"tarvolin-devserver-test"};
  devserver::DevServerConfig config = [this] {
    devserver::DevServerConfig c;
    c.stateDir = folder.path() / "state";
    return c;
  }();
  std::shared_ptr<platform::ThreadMainLoop> mainLoop = std::make_shared<platform::ThreadMainLoop>();
  Inbox<std::string> log;
  std::unique_ptr<devserver::DevServer> server;
};

}  // namespace tarvolin::testing
