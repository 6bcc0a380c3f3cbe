/*
 * Wires the library's MQTT link to the benchmark broker and counts its QoS 1 publishes.
 * CountingMessaging wraps the real messaging service and every data manager it registers in
 * CountingDataManager. That wrapper brackets each matching publish with the window's opened, and
 * then answered or refused. connectLibraryLink installs the deployment, the counting service and
 * the stored tokens, connects MQTTManager and waits for the offline replay to end. useDefaultRoute
 * gives the reachability check a route table of the sandbox's own.
 */
#include "support/LibraryLink.hpp"

#include <fstream>
#include <map>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "platform/Environment.hpp"
#include "support/BenchRun.hpp"

namespace tarvolin::bench {

namespace {

class CountingDataManager final : public platform::IotDataManager {
 public:
  CountingDataManager(std::shared_ptr<platform::IotDataManager> inner, InFlight& window,
                      const std::string& topicPrefix, const std::string& marker)
      : inner_(std::move(inner)), window_(window), topicPrefix_(topicPrefix), marker_(marker) {}

  bool connectUsingWebSocket(const platform::WebSocketConnectOptions& options,
                             StatusCallback status) override {
    return inner_->connectUsingWebSocket(options, std::move(status));
  }
  void disconnect() override { inner_->disconnect(); }
  bool publish(std::string_view text, const std::string& topic, platform::MqttQos qos,
               AckCallback ack) override {
    // An empty prefix and an empty marker match every topic and text, since starts_with("") and
    // find("") both succeed, so by default every QoS 1 publish is counted.
    if (qos != platform::MqttQos::AtLeastOnce || !topic.starts_with(topicPrefix_) ||
        text.find(marker_) == std::string_view::npos) {
      return inner_->publish(text, topic, qos, std::move(ack));
    }
    // The count goes up before the inner publish because its acknowledgement may arrive before
    // that call returns.
    window_.opened();
    const bool taken =
        inner_->publish(text, topic, qos, [&window = window_, ack = std::move(ack)](bool ok) {
          window.answered(ok);
          if (ack) ack(ok);
        });
    if (!taken) window_.refused();
    return taken;
  }
  bool subscribe(const std::string& topic, platform::MqttQos qos, MessageHandler handler,
                 AckCallback ack) override {
    return inner_->subscribe(topic, qos, std::move(handler), std::move(ack));
  }
  bool unsubscribe(const std::string& topic, AckCallback ack) override {
    return inner_->unsubscribe(topic, std::move(ack));
  }
  bool getShadow(const std::string& thingName) override { return inner_->getShadow(thingName); }

 private:
  const std::shared_ptr<platform::IotDataManager> inner_;
  InFlight& window_;
  const std::string topicPrefix_;
  const std::string marker_;
};

}  // namespace

CountingMessaging::CountingMessaging(std::shared_ptr<platform::IotMessaging> inner,
                                     InFlight& window, std::string topicPrefix, std::string marker)
    : inner_(std::move(inner)),
      window_(window),
      topicPrefix_(std::move(topicPrefix)),
      marker_(std::move(marker)) {}

std::shared_ptr<platform::IdentityClient> CountingMessaging::identityClient() {
  return inner_->identityClient();
}

std::shared_ptr<platform::IotDataManager> CountingMessaging::registerDataManager(
    const platform::ServiceConfiguration& service, const platform::MqttConfiguration& mqtt,
    const std::string& key) {
  auto client = inner_->registerDataManager(service, mqtt, key);
  // A failed registration returns null without wrapping and leaves the remembered manager
  // unchanged.
  if (!client) return nullptr;
  auto counted =
      std::make_shared<CountingDataManager>(std::move(client), window_, topicPrefix_, marker_);
  std::lock_guard lock(mutex_);
  // Only the latest registration is kept; dataManager returns it for that key and null for any
  // other, including an earlier key.
  latest_ = counted;
  latestKey_ = key;
  return counted;
}

std::shared_ptr<platform::IotDataManager> CountingMessaging::dataManager(const std::string& key) {
  std::lock_guard lock(mutex_);
  return key == latestKey_ ? latest_ : nullptr;
}

void useDefaultRoute() {
  auto& env = platform::Environment::current();
  const auto routes = env.sandbox()->root() / "route";
  // Writes a table in the tab-separated layout of /proc/net/route, holding a single eth0 row for
  // the default route.
  std::ofstream(routes) << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
                           "\tWindow\tIRTT\neth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000"
                           "\t0\t0\t0\n";
  platform::RouteTableReachability::Options options;
  options.ipv4Routes = routes;
  // This IPv6 path names a file that nothing here writes, so only the IPv4 table supplies routes.
  options.ipv6Routes = routes.string() + ".none";
  env.setReachability(std::make_shared<platform::RouteTableReachability>(options));
}

bool connectLibraryLink(const BenchBroker& broker, InFlight& window) {
  auto& env = platform::Environment::current();
  env.setDeployment(std::make_shared<platform::Deployment>(
      std::map<std::string, std::string>{{"iotEndpoint", broker.wsEndpoint()},
                                         {"tokenSignature", "c2lnbmF0dXJl"},
                                         {"passwordSalt", "0123456789abcdefABCDEF0123456789"}}));
  env.setIotMessaging(
      std::make_shared<CountingMessaging>(std::make_shared<platform::PahoIotMessaging>(), window));
  TokenManager::setUserId("U1");
  TokenManager::setAccountId("A1");
  TokenManager::setProjectId("P1");
  TokenManager::setAppId("app-1");
  TokenManager::setPubSubState(true);
  auto& link = MQTTManager::sharedInstance();
  link.connect();
  if (!eventually([&] { return link.connected.load(); })) return false;
  // The empty task runs synchronously on the main queue, so it returns only after the tasks queued
  // before it, including the handling of the connected status. Without it, the next wait could
  // check isReplaying before the replay began and return at once.
  env.mainQueue()->sync([] {});  // the connected status was handled: the replay has started
  return eventually([] { return !MqttOfflineLocationUtils::sharedInstance().isReplaying(); });
}

bool disconnectLibraryLink() {
  SharedUtil::removeKey(kUserId);
  auto& link = MQTTManager::sharedInstance();
  link.disconnect();
  return eventually([&] { return !link.connected.load(); });
}

}  // namespace tarvolin::bench
