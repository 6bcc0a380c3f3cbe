// The development backend as a whole, on 127.0.0.1 only: its state (DevStore), a mosquitto
// broker with a plain TCP listener that admits only the backend's own clients and observers
// with the password it made, the device-shadow responder on that broker, the authorizer
// gate the library connects to over WebSocket, and the REST endpoints. Once it runs it can write
// the deployment settings that point the library at it.
//
// start() and stop() from one thread at a time. A broker that ends by itself is started again
// on its port, and the backend's clients follow it there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "devserver/AuthorizerGate.hpp"
#include "devserver/DevServerConfig.hpp"
#include "devserver/DevStore.hpp"
#include "devserver/KeptBroker.hpp"
#include "devserver/RestService.hpp"
#include "peers/Loopback.hpp"
#include "peers/ShadowResponder.hpp"

namespace tarvolin::devserver {

class DevServer {
 public:
  using Log = std::function<void(const std::string& line)>;

  /// `log` gets every log line (the program writes them to stderr); secrets never reach it.
  DevServer(DevServerConfig config, Log log);
  ~DevServer() { stop(); }
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  /// Starts every part, then writes the deployment and env files when asked; false with the
  /// reason when a part cannot start (what did start is stopped again).
  bool start(std::string& error);
  void stop();

  int restPort() const { return rest_ ? rest_->port() : 0; }
  int brokerPort() const { return gate_ ? gate_->port() : 0; }
  int mqttPort() const { return mqttPort_; }
  pid_t brokerPid() const { return broker_.pid(); }
  /// "http://127.0.0.1:<REST port>".
  std::string restUrl() const;

  /// The settings the library reads (platform::Deployment keys) that point it here, secrets
  /// included, plus "publishKey" for hosts, and for observers "brokerTcpPort" with the user name
  /// and password its broker admits them with ("observerUserName", "observerPassword").
  std::map<std::string, std::string> deploymentValues() const;

  DevStore& store() { return *store_; }

 private:
  void note(const std::string& line) const;  // an ordinary line, left out when quiet
  std::optional<std::string> shadowDocument(const std::string& thing);
  /// The account's shadow, with or without the test environment's prefix.
  bool isAccountThing(const std::string& thing) const;

  const DevServerConfig config_;
  const Log log_;
  std::unique_ptr<DevStore> store_;
  GateSettings gate_settings_;
  std::string observerPassword_;
  int mqttPort_ = 0;
  std::unique_ptr<peers::ScratchFolder> brokerFolder_;
  KeptBroker broker_{[this](const std::string& line) { note(line); }};
  std::unique_ptr<peers::ShadowResponder> shadows_;
  std::unique_ptr<AuthorizerGate> gate_;
  std::unique_ptr<RestService> rest_;
};

/// Writes the values as a JSON object, or as TARVOLIN_* lines a shell can source, to a file of
/// mode 0600 (replaced whole); false when it cannot.
bool writeDeploymentFile(const std::filesystem::path& file,
                         const std::map<std::string, std::string>& values);
bool writeEnvironmentFile(const std::filesystem::path& file,
                          const std::map<std::string, std::string>& values);

}  // namespace tarvolin::devserver
