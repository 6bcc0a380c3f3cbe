/*
 * Collects deployment values into one map. loadFrom parses the file's text, keeps only string
 * members, then overlays every known key found in the environment. It also remembers a console
 * line when neither source supplied anything. The two load overloads only choose what text to pass
 * and how to describe where it was looked; the accessors read the map, with fallbacks for the base
 * URLs.
 */
#include "platform/Deployment.hpp"

#include <cctype>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/JsonText.hpp"
#include "platform/storage/Sandbox.hpp"

namespace tarvolin::platform {

namespace {
// Every key the library reads; the environment is consulted for these.
const char* const kKnownKeys[] = {
    "productionBaseUrl",  "testBaseUrl",      "caFile",
    "iotEndpoint",        "iotRegion",        "authorizerName",
    "tokenKeyName",       "tokenValue",       "tokenSignature",
    "testTokenSignature", "passwordSalt",     "testPasswordSalt",
    "bundleIdentifier",   "appVersion",       "testAuthorizerName",
    "testTokenKeyName",   "keepAliveSeconds", "connectTimeoutSeconds",
};
}  // namespace

Deployment::Deployment(std::map<std::string, std::string> values) : values_(std::move(values)) {}

std::string Deployment::environmentName(const std::string& key) {
  std::string name = "TARVOLIN_";
  // Each uppercase letter after the first starts a new underscore-separated word: "caFile" gives
  // TARVOLIN_CA_FILE and "iotEndpoint" gives TARVOLIN_IOT_ENDPOINT. The cast to unsigned char
  // keeps isupper and toupper defined for bytes above 127.
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (std::isupper(c) && i > 0) name += '_';
    name += static_cast<char>(std::toupper(c));
  }
  return name;
}

std::shared_ptr<Deployment> Deployment::load(const std::filesystem::path& root) {
  const auto file = root / "deployment.json";
  // The description names the full path, such as "no /data/deployment.json", for the unconfigured
  // line.
  return loadFrom(readKeptFile(file, kMostFileBytes), "no " + file.string());
}

std::shared_ptr<Deployment> Deployment::load(const Sandbox& sandbox) {
  if (sandbox.usable()) return load(sandbox.root());
  return loadFrom(std::nullopt,
                  "no deployment.json, as the library keeps no files (" + sandbox.problem() + "),");
}

std::shared_ptr<Deployment> Deployment::loadFrom(const std::optional<std::string>& text,
                                                 const std::string& nowhere) {
  std::map<std::string, std::string> values;
  if (text) {
    // Text that is not an object, and members that are not strings, are dropped without a message.
    // A file that was read but gave nothing still counts as found, so no unconfigured line is set.
    if (const auto json = parseJsonObject(*text)) {
      for (const auto& [key, value] : json->items()) {
        if (value.is_string()) values[key] = value.get<std::string>();
      }
    }
  }
  bool variables = false;
  for (const char* key : kKnownKeys) {
    // A variable replaces the file's value for the same key, even when the variable is set to the
    // empty text.
    if (const char* value = std::getenv(environmentName(key).c_str())) {
      values[key] = value;
      variables = true;
    }
  }
  auto deployment = std::make_shared<Deployment>(std::move(values));
  // The line is set only when no text was read at all and no known variable exists.
  if (!text && !variables) {
    deployment->unconfigured_ = "Tarvolin: no backend is configured: " + nowhere +
                                " and no TARVOLIN_* variables (TARVOLIN_PRODUCTION_BASE_URL and "
                                "the like)";
  }
  return deployment;
}

std::optional<std::string> Deployment::value(const std::string& key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::string Deployment::value(const std::string& key, const std::string& fallback) const {
  return value(key).value_or(fallback);
}

std::string Deployment::productionBaseUrl() const {
  return value("productionBaseUrl", "https://api.tarvolin.example");
}

void Deployment::sayWhenUnconfigured() const {
  // exchange(true) returns the previous flag, so of concurrent callers only the first prints. A
  // Deployment built directly from values has an empty line and never prints.
  if (!unconfigured_.empty() && !unconfiguredSaid_.exchange(true)) {
    Environment::current().console()->printLine(unconfigured_);
  }
}

std::string Deployment::testBaseUrl() const {
  return value("testBaseUrl", "https://api-dev.tarvolin.example");
}

std::optional<std::string> Deployment::caFile() const {
  return value("caFile");
}

}  // namespace tarvolin::platform
