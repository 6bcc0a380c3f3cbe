// Values that belong to a deployment rather than to the code or the settings: base URLs, the
// messaging endpoint, authorizer names, signatures and salts, CA files for tests.
//
// Read from "deployment.json" (an object of text values) in the sandbox root, and from
// environment variables, which win: key "productionBaseUrl" is TARVOLIN_PRODUCTION_BASE_URL.
// The settings suite never holds them, so a logout wipe cannot erase them.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarvolin::platform {

class Sandbox;

class Deployment {
 public:
  Deployment() = default;
  explicit Deployment(std::map<std::string, std::string> values);

  /// The file's values overlaid by the environment's. The file is read as one the library keeps
  /// (readKeptFile): a regular file of at most kMostFileBytes, never through a link.
  static std::shared_ptr<Deployment> load(const std::filesystem::path& root);
  /// As load(root) for the sandbox's root; a refused sandbox has no file to read, and the line
  /// that says no backend is configured names why it was refused (the folder, mostly).
  static std::shared_ptr<Deployment> load(const Sandbox& sandbox);
  /// The largest deployment file read.
  static constexpr std::size_t kMostFileBytes = std::size_t{1} << 20;
  /// "productionBaseUrl" -> "TARVOLIN_PRODUCTION_BASE_URL".
  static std::string environmentName(const std::string& key);

  std::optional<std::string> value(const std::string& key) const;
  std::string value(const std::string& key, const std::string& fallback) const;

  std::string productionBaseUrl() const;  // default "https://api.tarvolin.example"
  std::string testBaseUrl() const;        // default "https://api-dev.tarvolin.example"
  /// A PEM file of certificate authorities to trust instead of the system's (tests).
  std::optional<std::string> caFile() const;

  /// For the caller that sends requests to productionBaseUrl(): when load() found no file and no
  /// variable, one console line, the first time only, says that no backend is configured and
  /// where it was looked for.
  void sayWhenUnconfigured() const;

 private:
  /// The values of the file's text, if any, overlaid by the environment's; `nowhere` is what
  /// the line says when neither gave any.
  static std::shared_ptr<Deployment> loadFrom(const std::optional<std::string>& text,
                                              const std::string& nowhere);

  std::map<std::string, std::string> values_;
  // The line that says where load() looked and found nothing; empty when it found something,
  // and for values given.
  std::string unconfigured_;
  mutable std::atomic<bool> unconfiguredSaid_{false};
};

}  // namespace tarvolin::platform
