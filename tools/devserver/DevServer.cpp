#include "devserver/DevServer.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "devserver/LogText.hpp"
#include "peers/MosquittoProcess.hpp"
#include "platform/Deployment.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::devserver {

namespace {

// What the cloud's authorizer signature looks like: Base64 of 256 bytes, 344 characters.
std::string makeSignature() {
  // The signature is 256 random bytes. If RAND_bytes fails, the result is empty, which start()
  // reports as an error.
  unsigned char bytes[256];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {};
  // 4 * ((256 + 2) / 3) + 1 = 345 bytes: 344 Base64 characters plus the terminating NUL that
  // EVP_EncodeBlock writes.
  unsigned char text[4 * ((sizeof(bytes) + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(text, bytes, sizeof(bytes));
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// 32 letters and digits.
std::string makeSalt() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string salt;
  while (salt.size() < 32) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) return {};
    // Bytes 248 to 255 are dropped and drawn again, so each character stands for exactly four byte
    // values. For example, byte 70 gives 70 % 62 = 8, which is 'I'. The loop runs until it has 32
    // characters, and any RAND failure makes the whole result empty.
    if (byte < 248) salt += alphabet[byte % 62];  // 248 = 4 * 62: no letter favoured
  }
  return salt;
}

// The broker's users: observers, with the password the deployment file carries, and the
// backend's own clients (the gate and the shadow responder), whose password lives in memory only.
constexpr char kObserverUser[] = "observer";
constexpr char kBackendUser[] = "backend";

// A line of mosquitto's password file: the user and the PBKDF2-SHA512 digest of the password
// (mosquitto's "$7$" form: iterations, Base64 salt, Base64 digest). Empty when it cannot be made.
std::string passwordLine(const std::string& user, const std::string& password) {
  // The same count is used for the digest and written into the line, so mosquitto checks passwords
  // with the same number of rounds.
  constexpr int kIterations = 101;
  unsigned char salt[12];
  unsigned char digest[64];
  if (RAND_bytes(salt, sizeof(salt)) != 1 ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof(salt),
                        kIterations, EVP_sha512(), sizeof(digest), digest) != 1) {
    return {};
  }
  const auto base64 = [](const unsigned char* bytes, int size) {
    // For the 12-byte salt this is 16 characters, and for the 64-byte digest it is 4 * 22 = 88,
    // padding included.
    std::string text(static_cast<std::size_t>(4 * ((size + 2) / 3)), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, size);
    return text;
  };
  // The line has the form "user:$7$101$<16 chars>$<88 chars>". The trailing newline lets two lines
  // be joined into one file.
  return user + ":$7$" + std::to_string(kIterations) + "$" + base64(salt, sizeof(salt)) + "$" +
         base64(digest, sizeof(digest)) + "\n";
}

// set_tcp_nodelay: a packet that follows another (a shadow answer after a subscription's
// acknowledgement) goes out at once instead of after the receiver's delayed acknowledgement.
// Nobody gets in without a user name and password of the password file.
constexpr char kBrokerConfig[] =
    "per_listener_settings false\n"
    "allow_anonymous false\n"
    "set_tcp_nodelay true\n"
    "log_dest stderr\n"
    "log_type error\n"
    "log_type warning\n"
    "log_type notice\n"
    "log_type information\n"
    "connection_messages true\n";

}  // namespace

bool writeDeploymentFile(const std::filesystem::path& file,
                         const std::map<std::string, std::string>& values) {
  // A std::map gives a JSON object with its keys in sorted order, indented by two spaces.
  return platform::writeFileAtomically(file, nlohmann::json(values).dump(2) + "\n");
}

bool writeEnvironmentFile(const std::filesystem::path& file,
                          const std::map<std::string, std::string>& values) {
  std::string text;
  for (const auto& [key, value] : values) {
    std::string quoted = "'";
    // Each value is put in single quotes for the shell, and each embedded quote closes, escapes
    // and reopens it. For example, it's becomes 'it'\''s'.
    for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += "export " + platform::Deployment::environmentName(key) + "=" + quoted + "'\n";
  }
  return platform::writeFileAtomically(file, text);
}

DevServer::DevServer(DevServerConfig config, Log log)
    : config_(std::move(config)), log_(std::move(log)) {}

void DevServer::note(const std::string& line) const {
  if (log_) log_(line);
}

std::string DevServer::restUrl() const {
  return "http://127.0.0.1:" + std::to_string(restPort());
}

bool DevServer::isAccountThing(const std::string& thing) const {
  std::string_view name = thing;
  // An optional "test_" prefix is ignored. With accountId "42", both "account_42" and
  // "test_account_42" match.
  if (name.substr(0, 5) == "test_") name.remove_prefix(5);
  return name == "account_" + config_.accountId;
}

std::optional<std::string> DevServer::shadowDocument(const std::string& thing) {
  std::string_view name = thing;
  if (name.substr(0, 5) == "test_") name.remove_prefix(5);
  // The account's thing gets its desired state from the configuration. A "user_" thing gets
  // whatever the store holds for that user, and any other name gets no document.
  if (isAccountThing(thing)) {
    return nlohmann::json{{"state",
                           {{"desired",
                             {{"location_tracking", config_.shadowLocationTracking},
                              {"pub/sub", config_.shadowPubSub}}}}}}
        .dump();
  }
  if (name.substr(0, 5) == "user_") {
    // For "test_user_u7", the store is asked for the shadow of "u7".
    if (auto shadow = store_->userShadow(std::string(name.substr(5)))) return shadow->dump();
  }
  return std::nullopt;
}

bool DevServer::start(std::string& error) {
  std::error_code failed;
  std::filesystem::create_directories(config_.stateDir, failed);
  // The folder is limited to its owner, because it holds the store and the broker log.
  if (failed || ::chmod(config_.stateDir.c_str(), 0700) != 0) {
    error = "cannot make the state folder " + config_.stateDir.string();
    return false;
  }
  store_ = std::make_unique<DevStore>(
      Account{config_.accountId, config_.projectId, config_.appId, config_.userFeatures});
  if (!store_->open(config_.stateDir / "devserver.sqlite", error)) return false;

  gate_settings_.authorizerName = config_.authorizerName;
  // When no token key name is configured, the authorizer's name serves as the header field.
  gate_settings_.tokenKeyName = config_.tokenKeyName.value_or(config_.authorizerName);
  gate_settings_.tokenValue = config_.tokenValue;
  // Configured values take precedence. Otherwise the value comes through the store's setting of
  // that name, with the generator passed in.
  gate_settings_.tokenSignature = config_.tokenSignature
                                      ? *config_.tokenSignature
                                      : store_->setting("tokenSignature", makeSignature);
  gate_settings_.passwordSalt =
      config_.passwordSalt ? *config_.passwordSalt : store_->setting("passwordSalt", makeSalt);
  if (gate_settings_.tokenSignature.empty() || gate_settings_.passwordSalt.empty()) {
    error = "cannot make the authorizer's signature or the password salt";
    return false;
  }

  observerPassword_ = store_->setting("observerPassword", makeSalt);
  gate_settings_.brokerUserName = kBackendUser;
  // A fresh backend password is made on each start, so the password file is rewritten every time.
  gate_settings_.brokerPassword = makeSalt();
  brokerFolder_ = std::make_unique<peers::ScratchFolder>("tarvolin-devserver-broker");
  const auto passwords = brokerFolder_->path() / "passwords";
  const std::string observerLine = passwordLine(kObserverUser, observerPassword_);
  const std::string backendLine = passwordLine(kBackendUser, gate_settings_.brokerPassword);
  // These empty checks catch every generator and digest failure above.
  if (observerPassword_.empty() || gate_settings_.brokerPassword.empty() || observerLine.empty() ||
      backendLine.empty() ||
      !platform::writeFileAtomically(passwords, observerLine + backendLine)) {
    error = "cannot make the broker's password file";
    // stop() undoes whatever was made so far. Resetting a null pointer does nothing.
    stop();
    return false;
  }
  const auto brokerConfig = brokerFolder_->path() / "mosquitto.conf";
  const auto brokerLog = config_.stateDir / "broker.log";
  // The sessions that observers and the shadow responder keep outlive a restart of the broker.
  const std::string persistence =
      "persistence true\npersistence_location " + brokerFolder_->path().string() + "/\n";
  // A free port may be taken before the broker binds it: then another one is tried.
  for (int tries = 0; tries < 5 && !broker_.running(); ++tries) {
    // A configured port is used as given. Port 0 picks a free one on each try.
    mqttPort_ = config_.mqttPort != 0 ? config_.mqttPort : peers::freeLoopbackPort();
    if (!peers::writeReadableFile(brokerConfig, kBrokerConfig + persistence +
                                                    peers::mosquittoKeepUser() + "password_file " +
                                                    passwords.string() + "\n" +
                                                    peers::mosquittoListener(mqttPort_, false)) ||
        (!broker_.start({brokerConfig, brokerLog, mqttPort_, config_.mosquitto,
                         brokerFolder_->path() / "mosquitto.db"}) &&
         config_.mqttPort != 0)) {
      // The loop stops on a failed config write, or when the fixed configured port fails. Only
      // free ports are retried, up to five times.
      break;
    }
  }
  if (!broker_.running()) {
    error = "the broker did not start on 127.0.0.1:" + std::to_string(mqttPort_) + " (see " +
            brokerLog.string() + ")";
    stop();
    return false;
  }
  note("broker: mosquitto " + std::to_string(broker_.pid()) +
       " on 127.0.0.1:" + std::to_string(mqttPort_));

  shadows_ = std::make_unique<peers::ShadowResponder>(
      mqttPort_, [this](const std::string& thing) { return shadowDocument(thing); },
      [this](const std::string& thing) { note("shadow: answered " + printable(thing)); },
      // It follows its broker through a restart, and the requests made while it was away wait
      // for it there.
      peers::MqttPeer::Options{.userName = gate_settings_.brokerUserName,
                               .password = gate_settings_.brokerPassword,
                               .keepSession = true,
                               .reconnect = true},
      [this](const std::string& thing) {
        // Only the account's shadow answers are delayed, by the configured number of milliseconds.
        return isAccountThing(thing) ? std::chrono::milliseconds(config_.accountShadowDelayMs)
                                     : std::chrono::milliseconds::zero();
      });
  gate_settings_.brokerTcpPort = mqttPort_;
  // The gate holds the responder's raw pointer, so it must go before shadows_. stop() resets gate_
  // first for this reason.
  gate_settings_.servicesAnswer = [shadows = shadows_.get()] { return shadows->answering(); };
  gate_ = std::make_unique<AuthorizerGate>(gate_settings_, log_);
  // The set drops duplicate publish keys.
  std::set<std::string> keys(config_.publishKeys.begin(), config_.publishKeys.end());
  rest_ = std::make_unique<RestService>(*store_, std::move(keys),
                                        config_.quiet ? RestService::Log() : log_);
  // The responder starts before the gate, so the gate's readiness check has a responder to ask.
  // The files come last, once every port is known.
  if (!shadows_->start()) {
    error = "the shadow responder could not reach the broker";
  } else if (!gate_->start(config_.brokerPort)) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(config_.brokerPort);
  } else if (!rest_->start(config_.restPort)) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(config_.restPort);
  } else if (config_.deploymentFile &&
             !writeDeploymentFile(*config_.deploymentFile, deploymentValues())) {
    error = "cannot write " + config_.deploymentFile->string();
  } else if (config_.envFile && !writeEnvironmentFile(*config_.envFile, deploymentValues())) {
    error = "cannot write " + config_.envFile->string();
  } else {
    return true;
  }
  stop();
  return false;
}

// Teardown runs in reverse order of start: REST, gate, responder, broker, and then the scratch
// folder holding the password file, config and database.
void DevServer::stop() {
  rest_.reset();
  gate_.reset();
  shadows_.reset();
  broker_.stop();
  brokerFolder_.reset();
}

std::map<std::string, std::string> DevServer::deploymentValues() const {
  // Clients reach the gate's WebSocket port, not the broker's TCP port, which is listed
  // separately.
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(brokerPort()) + "/";
  std::map<std::string, std::string> values = {
      {"productionBaseUrl", restUrl()},
      {"iotEndpoint", endpoint},
      {"tokenValue", gate_settings_.tokenValue},
      {"publishKey", config_.publishKeys.empty() ? "" : config_.publishKeys.front()},
      {"brokerTcpPort", std::to_string(mqttPort_)},
      {"observerUserName", kObserverUser},
      {"observerPassword", observerPassword_},
  };
  // The same values whichever environment the library finds itself in.
  for (const std::string prefix : {"", "test"}) {
    // With the "test" prefix, the name's first letter is capitalised, so "authorizerName" becomes
    // "testAuthorizerName". The empty prefix keeps the name as it is.
    const auto key = [&](std::string name) {
      if (!prefix.empty()) name[0] = static_cast<char>(std::toupper(name[0]));
      return prefix + name;
    };
    values[key("authorizerName")] = gate_settings_.authorizerName;
    values[key("tokenKeyName")] = gate_settings_.tokenKeyName;
    values[key("tokenSignature")] = gate_settings_.tokenSignature;
    values[key("passwordSalt")] = gate_settings_.passwordSalt;
  }
  return values;
}

}  // namespace tarvolin::devserver
