/*
 * Turns a JSON config file, the environment and the command line into one DevServerConfig through
 * a single table of options, each row pairing a flag, a config key, help text and a setter that
 * checks and stores one text value. Config file values are first turned into the same text a flag
 * would take, so the file and the command line pass the same checks. readConfig reads every
 * --config file first, then the secrets' environment variables, then the remaining flags, so each
 * later source overrides the one before. usage() is built from the same table, and secrets, the
 * rows that carry an environment variable, are listed apart with no flag.
 */
#include "devserver/DevServerConfig.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "devserver/DevStore.hpp"
#include "platform/storage/JsonText.hpp"

namespace tarvolin::devserver {

namespace {

using nlohmann::json;
// Sets one value from its text; an error text when the value is not fit.
using Setter = std::function<std::string(DevServerConfig&, const std::string&)>;

// One row of the option table; flag and key name the same setting, and a null argument marks a
// switch that takes no value, so the bare flag sets it to "on".
struct Option {
  const char* flag;  // on the command line
  const char* key;   // in the config file
  const char* argument;
  const char* help;
  Setter set;
  // A secret: taken from the config file or this environment variable only, never from the
  // command line, which any local user can read in the process list.
  const char* environment = nullptr;
};

// Base-10 parse that needs the whole text consumed: "8080" gives 8080, while "8080x" leaves end on
// 'x' and "-1" or "70000" fall outside 0 to 65535, so all three are refused; 0 is kept and means
// any free port.
std::string setPort(int& into, const std::string& text) {
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || port < 0 || port > 65535) return "not a port: " + text;
  into = static_cast<int>(port);
  return {};
}

// Only these four words are taken, matched exactly, so "On" or "1" are errors; booleans from the
// config file arrive here already turned into "on" or "off".
std::string setSwitch(bool& into, const std::string& text) {
  if (text == "on" || text == "true") {
    into = true;
  } else if (text == "off" || text == "false") {
    into = false;
  } else {
    return "not on or off: " + text;
  }
  return {};
}

// Ids go into topics and paths: letters, digits, '_' and '-' only.
std::string setId(std::string& into, const std::string& text) {
  if (text.empty()) return "an id may not be empty";
  for (char c : text) {
    // The cast keeps bytes above 0x7f from reaching isalnum as negative values, which it does not
    // accept.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
      return "an id holds only letters, digits, '_' and '-': " + text;
    }
  }
  into = text;
  return {};
}

// Values that travel as header fields: no line breaks, no NUL, not empty.
std::string setFieldValue(std::string& into, const std::string& text) {
  // The three-character string is built with an explicit length so the NUL is part of the set; a
  // plain literal would end at it and only CR and LF would be searched.
  if (text.empty() || text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    return "a value may not be empty or hold a line break";
  }
  into = text;
  return {};
}

std::string setFieldName(std::string& into, const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters, the space, DEL, bytes above 0x7f and the colon that would end a header
    // name all refuse the text; the empty check comes after, since the loop lets an empty text
    // through.
    if (u <= 0x20 || u >= 0x7f || c == ':') return "not a header field name: " + text;
  }
  if (text.empty()) return "a header field name may not be empty";
  into = text;
  return {};
}

// For optional members the check runs on a local first and the member is assigned only on success,
// so a rejected text leaves it as it was, set or still empty.
template <class T>
Setter optionalText(std::optional<T> DevServerConfig::*member,
                    std::string (*check)(std::string&, const std::string&)) {
  return [member, check](DevServerConfig& config, const std::string& text) {
    std::string value;
    std::string error = check(value, text);
    if (error.empty()) config.*member = value;
    return error;
  };
}

// For plain members the check writes straight into the member, which is why each check assigns
// only after the text has passed.
Setter text(std::string DevServerConfig::*member,
            std::string (*check)(std::string&, const std::string&)) {
  return [member, check](DevServerConfig& config, const std::string& value) {
    return check(config.*member, value);
  };
}

// Any text but the empty one is taken as the path; nothing here checks that it exists or can be
// written.
Setter path(std::optional<std::filesystem::path> DevServerConfig::*member) {
  return [member](DevServerConfig& config, const std::string& value) {
    if (value.empty()) return std::string("a path may not be empty");
    config.*member = value;
    return std::string();
  };
}

// Built once on first use and shared by parsing, lookup, the secret warning and usage(); the row
// order is the order of lines in the usage text and of the environment pass in readConfig.
const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"--state", "stateDir", "DIR", "state folder (SQLite file, broker log)",
       [](DevServerConfig& c, const std::string& v) {
         if (v.empty()) return std::string("a path may not be empty");
         c.stateDir = v;
         return std::string();
       }},
      {"--rest-port", "restPort", "N", "REST port on 127.0.0.1 (0: any free port)",
       [](DevServerConfig& c, const std::string& v) { return setPort(c.restPort, v); }},
      {"--broker-port", "brokerPort", "N", "MQTT over WebSocket port, behind the gate",
       [](DevServerConfig& c, const std::string& v) { return setPort(c.brokerPort, v); }},
      {"--mqtt-port", "mqttPort", "N", "the broker's plain TCP port, for observers",
       [](DevServerConfig& c, const std::string& v) { return setPort(c.mqttPort, v); }},
      {"--publish-key", "publishKeys", "KEY", "a publishable key to accept (repeatable)",
       [](DevServerConfig& c, const std::string& v) {
         // The flag is repeatable, so each value appends; clearing the default list is left to
         // readConfigFile for a "publishKeys" array and to readConfig for the first --publish-key
         // flag.
         if (v.empty()) return std::string("a publishable key may not be empty");
         c.publishKeys.push_back(v);
         return std::string();
       }},
      {"--account-id", "accountId", "ID", "the account of every user",
       text(&DevServerConfig::accountId, setId)},
      {"--project-id", "projectId", "ID", "the project of every user",
       text(&DevServerConfig::projectId, setId)},
      {"--app-id", "appId", "ID", "the app of every user", text(&DevServerConfig::appId, setId)},
      {"--user-feature", "userFeatures", "NAME=on|off", "a switch a new user starts with",
       [](DevServerConfig& c, const std::string& v) {
         // "nearby_events=off" splits at the first '=' into a known name and "off" and stores
         // false under that name; with no '=' the whole text is the name and the option is
         // refused, as is any name outside kFeatureKeys.
         const auto equals = v.find('=');
         const std::string name = v.substr(0, equals);
         bool known = false;
         for (const char* key : kFeatureKeys) known = known || name == key;
         if (!known || equals == std::string::npos) return "not a user feature: " + v;
         return setSwitch(c.userFeatures[name], v.substr(equals + 1));
       }},
      {"--authorizer-name", "authorizerName", "NAME", "the custom authorizer's name",
       text(&DevServerConfig::authorizerName, setFieldValue)},
      {"--token-key-name", "tokenKeyName", "NAME", "the token's header field name",
       optionalText(&DevServerConfig::tokenKeyName, setFieldName)},
      {"--token-value", "tokenValue", "TEXT", "the token value",
       text(&DevServerConfig::tokenValue, setFieldValue)},
      {"--token-signature", "tokenSignature", "TEXT",
       "the token's signature (default: made once, kept in the state)",
       optionalText(&DevServerConfig::tokenSignature, setFieldValue),
       "TARVOLIN_DEVSERVER_TOKEN_SIGNATURE"},
      {"--password-salt", "passwordSalt", "TEXT",
       "the MQTT password salt (default: made once, kept in the state)",
       optionalText(&DevServerConfig::passwordSalt, setFieldValue),
       "TARVOLIN_DEVSERVER_PASSWORD_SALT"},
      {"--shadow-tracking", "shadowLocationTracking", "on|off",
       "the account shadow's location tracking (default on)",
       [](DevServerConfig& c, const std::string& v) {
         return setSwitch(c.shadowLocationTracking, v);
       }},
      {"--shadow-pubsub", "shadowPubSub", "on|off", "the account shadow's pub/sub (default on)",
       [](DevServerConfig& c, const std::string& v) { return setSwitch(c.shadowPubSub, v); }},
      {"--account-shadow-delay", "accountShadowDelayMs", "MS",
       "hold the account shadow's answer back this many milliseconds (default 0)",
       [](DevServerConfig& c, const std::string& v) {
         // The same whole-text parse as setPort, with the range capped at 600000 ms, ten minutes.
         char* end = nullptr;
         const long ms = std::strtol(v.c_str(), &end, 10);
         if (v.empty() || *end != '\0' || ms < 0 || ms > 600'000) {
           return "not a delay from 0 to 600000 ms: " + v;
         }
         c.accountShadowDelayMs = static_cast<int>(ms);
         return std::string();
       }},
      {"--deployment", "deploymentFile", "FILE", "write the library's deployment.json there (0600)",
       path(&DevServerConfig::deploymentFile)},
      {"--env-file", "envFile", "FILE", "write the same settings as TARVOLIN_* lines (0600)",
       path(&DevServerConfig::envFile)},
      {"--mosquitto", "mosquitto", "PROGRAM", "the broker program",
       [](DevServerConfig& c, const std::string& v) {
         // Taken as given, empty text included; nothing here looks the program up.
         c.mosquitto = v;
         return std::string();
       }},
      {"--quiet", "quiet", nullptr, "leave out the line of each REST request",
       [](DevServerConfig& c, const std::string& v) { return setSwitch(c.quiet, v); }},
  };
  return table;
}

// Linear search over the table, by flag for the command line and by key for the config file; null
// for a name that matches neither.
const Option* findOption(const std::string& name, bool byFlag) {
  for (const auto& option : options()) {
    if (name == (byFlag ? option.flag : option.key)) return &option;
  }
  return nullptr;
}

// A warning when the file holds secrets that users other than its owner can read; empty when
// it does not.
std::string exposedSecrets(const std::string& file, const json& document) {
  // Only rows with an environment variable count as secrets, so the warning can list
  // tokenSignature and passwordSalt, and only those the file actually holds.
  std::string secrets;
  for (const auto& option : options()) {
    if (option.environment && document.contains(option.key)) {
      secrets += (secrets.empty() ? "" : ", ") + std::string(option.key);
    }
  }
  // No warning when the file holds no secrets, when stat fails, or when neither group nor others
  // have the read bit; a file of mode 0644 holding passwordSalt gives a warning showing "0644" and
  // the chmod to run.
  struct stat info {};
  if (secrets.empty() || ::stat(file.c_str(), &info) != 0 ||
      (info.st_mode & (S_IRGRP | S_IROTH)) == 0) {
    return {};
  }
  char mode[8];
  std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return file + " holds secrets (" + secrets + ") and other users can read it (mode " + mode +
         "): chmod 600 " + file;
}

// The file's values, through the same setters as the command line.
std::string readConfigFile(const std::string& file, DevServerConfig& config,
                           std::vector<std::string>& warnings) {
  // The whole file is read into memory before parsing; a file that cannot be opened leaves the
  // stream failed and ends here.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return "cannot read " + file;
  const auto document = platform::parseJsonObject(text.str());
  if (!document) return file + " does not hold a JSON object";
  for (const auto& [key, value] : document->items()) {
    const Option* option = findOption(key, false);
    if (!option) return file + ": unknown key \"" + key + "\"";
    std::vector<std::string> texts;
    // A publishKeys array replaces the keys so far rather than adding to them; a non-string item
    // becomes empty text, which the setter refuses, so one bad item fails the whole file.
    if (key == "publishKeys" && value.is_array()) {
      config.publishKeys.clear();
      for (const auto& item : value)
        texts.push_back(item.is_string() ? item.get<std::string>() : "");
    } else if (key == "userFeatures" && value.is_object()) {
      for (const auto& [name, on] : value.items()) {
        texts.push_back(name + "=" + (on.is_boolean() ? (on.get<bool>() ? "on" : "off") : "?"));
      }
    } else if (value.is_string()) {
      texts.push_back(value.get<std::string>());
    } else if (value.is_number_integer()) {
      texts.push_back(std::to_string(value.get<std::int64_t>()));
    } else if (value.is_boolean()) {
      texts.push_back(value.get<bool>() ? "on" : "off");
    } else {
      return file + ": \"" + key + "\" has a value of the wrong kind";
    }
    // Each text goes through the same setter as its flag, and the first error stops the read with
    // the file's name in front.
    for (const auto& item : texts) {
      if (auto error = option->set(config, item); !error.empty()) return file + ": " + error;
    }
  }
  // The permission check runs only after every key has been accepted, and its warning does not
  // fail the read.
  if (auto warning = exposedSecrets(file, *document); !warning.empty()) {
    warnings.push_back(std::move(warning));
  }
  return {};
}

}  // namespace

// XDG_STATE_HOME wins when set and non-empty; otherwise HOME, and with no HOME the path becomes
// ./.local/state/tarvolin-devserver under the working folder.
std::filesystem::path defaultStateDir() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return std::filesystem::path(state) / "tarvolin-devserver";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local/state/tarvolin-devserver";
}

// Rows with an environment variable are gathered into a closing section of their own, so no flag
// is ever shown for a secret.
std::string usage() {
  std::string text =
      "usage: tarvolin-devserver [--config FILE] [options]\n"
      "A local development backend for the Tarvolin SDK on 127.0.0.1: the REST endpoints under\n"
      "/v3/, and a mosquitto broker behind a gate that checks the custom authorizer and the MQTT\n"
      "password. It prints one line once it is ready and runs until SIGINT or SIGTERM.\n\n"
      "  --config FILE\n      a JSON object with the keys named in brackets below\n";
  std::string secrets;
  for (const auto& option : options()) {
    if (option.environment) {
      secrets += std::string("  ") + option.key + ", or " + option.environment + "\n      " +
                 option.help + "\n";
      continue;
    }
    std::string left = std::string("  ") + option.flag;
    if (option.argument) left += std::string(" ") + option.argument;
    text += left + "\n      " + option.help + " [" + option.key + "]\n";
  }
  text +=
      "\nSecrets are taken from the config file or the environment only (which wins), never from\n"
      "the command line, where any local user can read them in the process list:\n" +
      secrets;
  return text;
}

// Three passes, each overriding the one before: every --config file in the order given, then the
// secrets' environment variables, then all other flags. --help or -h stops the first pass with a
// help request, unless a --config file before it has already failed.
ConfigOutcome readConfig(const std::vector<std::string>& arguments) {
  ConfigOutcome outcome;
  DevServerConfig config;
  bool keysGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--help" || arguments[i] == "-h") {
      outcome.help = true;
      return outcome;
    }
    if (arguments[i] == "--config") {
      if (i + 1 == arguments.size()) {
        outcome.error = "--config needs a file";
        return outcome;
      }
      outcome.error = readConfigFile(arguments[i + 1], config, outcome.warnings);
      if (!outcome.error.empty()) return outcome;
    }
  }
  for (const auto& option : options()) {
    // Environment values go through the same setters as the file's, so an environment secret
    // replaces the file's, and an error names the variable.
    const char* value = option.environment ? std::getenv(option.environment) : nullptr;
    if (!value) continue;
    outcome.error = option.set(config, value);
    if (!outcome.error.empty()) {
      outcome.error = std::string(option.environment) + ": " + outcome.error;
      return outcome;
    }
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // The file's name was already read in the first pass and is skipped here.
    if (arguments[i] == "--config") {
      ++i;
      continue;
    }
    const Option* option = findOption(arguments[i], true);
    if (!option) {
      outcome.error = "unknown option " + arguments[i];
      return outcome;
    }
    // A secret's flag is refused outright, and the error names the config key and the variable to
    // use instead.
    if (option->environment) {
      outcome.error = arguments[i] +
                      " is not taken on the command line, where any local user can read it: "
                      "give \"" +
                      option->key + "\" in the config file or " + option->environment;
      return outcome;
    }
    std::string value = "on";
    if (option->argument) {
      if (i + 1 == arguments.size()) {
        outcome.error = arguments[i] + " needs " + option->argument;
        return outcome;
      }
      value = arguments[++i];
    }
    if (option->key == std::string("publishKeys") && !keysGiven) {
      config.publishKeys.clear();  // keys given here replace the default and the file's
      keysGiven = true;
    }
    outcome.error = option->set(config, value);
    if (!outcome.error.empty()) return outcome;
  }
  // Checked after all sources, so an empty publishKeys array in the file with no --publish-key
  // flag ends here.
  if (config.publishKeys.empty()) {
    outcome.error = "at least one publishable key is needed";
    return outcome;
  }
  // Every setter refuses an empty path, so an empty stateDir here means no source set it, and the
  // default folder fills it in.
  if (config.stateDir.empty()) config.stateDir = defaultStateDir();
  outcome.config = std::move(config);
  return outcome;
}

}  // namespace tarvolin::devserver
