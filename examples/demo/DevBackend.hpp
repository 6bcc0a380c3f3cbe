// The development backend the demo runs against: a tarvolin-devserver it starts for the run, or
// one that runs already, known by the deployment file it wrote. Either way the demo works from
// that file's values: where the REST endpoints and the broker's gate are, the authorizer values,
// the publishable key, and the broker's plain port with the credentials for observers.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "peers/ChildProcess.hpp"

namespace tarvolin::demo {

class DevBackend {
 public:
  DevBackend() = default;
  /// Stops the backend it started.
  ~DevBackend() { stop(); }
  DevBackend(const DevBackend&) = delete;
  DevBackend& operator=(const DevBackend&) = delete;

  /// Starts `program` with its state and logs in `folder` and waits until it is ready; false
  /// with the reason when it does not start or its settings cannot be read.
  bool start(const std::filesystem::path& program, const std::filesystem::path& folder,
             std::string& error);
  /// Takes the values of a deployment file (readDeployment); false with the reason when it is
  /// not one the demo can use.
  bool use(const std::filesystem::path& deploymentFile, std::string& error);
  /// The values of a deployment file; absent, with the reason ("<file>: lacks ..."), when it is
  /// not a JSON object with the REST endpoints, the broker's gate on 127.0.0.1, the publishable
  /// key and the observer's port and credentials.
  static std::optional<std::map<std::string, std::string>> readDeployment(
      const std::filesystem::path& deploymentFile, std::string& error);
  /// Stops the backend it started (by its pid); one it did not start runs on.
  void stop();

  const std::map<std::string, std::string>& values() const { return values_; }
  std::string value(const std::string& key) const;
  /// The port in a value of the form "http://127.0.0.1:<port>/"; absent for anything else.
  std::optional<int> loopbackPort(const std::string& key) const;
  static std::optional<int> portOnLoopback(const std::string& value);

  /// The tarvolin-devserver to start: `chosen` when given, else the one built with the demo,
  /// else one next to this program, else one on PATH.
  static std::filesystem::path findProgram(const std::filesystem::path& chosen);

 private:
  peers::ChildProcess process_;
  std::map<std::string, std::string> values_;
};

/// Writes the values as a JSON object of texts to a new file of mode 0600; false when it
/// cannot.
bool writePrivateJson(const std::filesystem::path& file,
                      const std::map<std::string, std::string>& values);

}  // namespace tarvolin::demo
