// What the development backend is told: where it keeps its state, its ports on 127.0.0.1, the
// publishable keys it accepts, the account its users belong to, the authorizer values and the
// password salt it checks, the shadows it answers with, and where it writes the deployment
// settings the library reads. Taken from a JSON config file and from the command line, which
// wins; secrets from the config file or the environment only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvolin::devserver {

struct DevServerConfig {
  /// The SQLite state and the broker's log; made 0700. Default:
  /// $XDG_STATE_HOME/tarvolin-devserver, else ~/.local/state/tarvolin-devserver.
  std::filesystem::path stateDir;
  /// 0: any free port.
  int restPort = 0;
  int brokerPort = 0;  // the WebSocket gate the library connects to
  int mqttPort = 0;    // the broker's plain TCP listener behind the gate
  std::vector<std::string> publishKeys = {"pk_dev_local"};
  std::string accountId = "devaccount";
  std::string projectId = "devproject";
  std::string appId = "devapp";
  /// The switches a new user starts with ("event_listener", ...); all on unless set.
  std::map<std::string, bool> userFeatures;
  std::string authorizerName = "iot-authorizer-ios";
  std::optional<std::string> tokenKeyName;  // default: the authorizer name
  std::string tokenValue = "quilt";
  /// Default: made once (random) and kept in the state. Secrets: never from the command line.
  std::optional<std::string> tokenSignature;
  std::optional<std::string> passwordSalt;
  /// The account shadow's desired state.
  bool shadowLocationTracking = true;
  bool shadowPubSub = true;
  /// How long the account shadow's answer is held back, as a slow backend's would be; 0: at once.
  int accountShadowDelayMs = 0;
  /// Where to write the library's deployment settings (JSON) and the same as TARVOLIN_* lines;
  /// both 0600.
  std::optional<std::filesystem::path> deploymentFile;
  std::optional<std::filesystem::path> envFile;
  /// The broker program; default "mosquitto" from PATH, else /usr/sbin/mosquitto.
  std::string mosquitto;
  /// Leaves out the log line of each REST request.
  bool quiet = false;
};

/// The usage text of the command line.
std::string usage();

/// What reading the command line gave: a config, a request for help, or an error to show.
struct ConfigOutcome {
  std::optional<DevServerConfig> config;
  bool help = false;
  std::string error;
  /// What the backend should say before it starts, such as a config file with secrets that
  /// other users can read.
  std::vector<std::string> warnings;
};

/// Reads "--config FILE" first, then the secrets' environment variables, then the other options
/// over them.
ConfigOutcome readConfig(const std::vector<std::string>& arguments);

/// The default state folder.
std::filesystem::path defaultStateDir();

}  // namespace tarvolin::devserver
