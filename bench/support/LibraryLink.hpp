// The library's own link to the benchmark's broker: the deployment names the broker's
// websockets listener (with an authorizer signature and a password salt), user U1 of account
// A1 and project P1 is stored with the account's pub/sub state on, and the messaging service is
// the library's Paho one behind a pass-through that counts the publishes in flight.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/network/IotMessaging.hpp"
#include "support/BenchBroker.hpp"
#include "support/InFlight.hpp"

namespace tarvolin::bench {

/// The topic the link publishes own positions on.
inline constexpr char kOwnPositions[] = "locations/A1/P1/U1";

/// Hands everything to the inner service; each QoS 1 publish of its clients (on a topic that
/// starts with `topicPrefix`, and whose text holds `marker` when one is given) is counted in the
/// window until it is answered. Costs the measured path one wrapped callback per publish.
class CountingMessaging final : public platform::IotMessaging {
 public:
  CountingMessaging(std::shared_ptr<platform::IotMessaging> inner, InFlight& window,
                    std::string topicPrefix = {}, std::string marker = {});

  std::shared_ptr<platform::IdentityClient> identityClient() override;
  std::shared_ptr<platform::IotDataManager> registerDataManager(
      const platform::ServiceConfiguration& service, const platform::MqttConfiguration& mqtt,
      const std::string& key) override;
  std::shared_ptr<platform::IotDataManager> dataManager(const std::string& key) override;

 private:
  const std::shared_ptr<platform::IotMessaging> inner_;
  InFlight& window_;
  const std::string topicPrefix_;
  const std::string marker_;
  std::mutex mutex_;
  std::shared_ptr<platform::IotDataManager> latest_;
  std::string latestKey_;
};

/// Makes the network count as up on any machine: a route table of the sandbox's own with a
/// default route.
void useDefaultRoute();

/// Sets the link up for the broker and connects it; true once it is connected and the replay
/// its connected status started has ended.
bool connectLibraryLink(const BenchBroker& broker, InFlight& window);
/// Forgets the user and ends the session; true once the link is down.
bool disconnectLibraryLink();

}  // namespace tarvolin::bench
