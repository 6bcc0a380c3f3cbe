/*
 * Finds and starts the development backend as a child process, or adopts a deployment file of one
 * that already runs, and keeps that file's string values for the run. `start` runs the program
 * with a state folder and a deployment path, polls its output for the ready line, then reads the
 * deployment file the same way `use` reads a given one. While the process runs, its pid is
 * registered with the interruption handler, and `stop` clears that before stopping it.
 * `writePrivateJson` writes the settings the library is to read.
 */
#include "demo/DevBackend.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "demo/DemoFiles.hpp"
#include "demo/Interruption.hpp"
#include "peers/JsonReading.hpp"
#include "peers/Loopback.hpp"

namespace tarvolin::demo {

namespace fs = std::filesystem;

namespace {

// start polls the devserver's output file for this text to know it is serving.
constexpr char kReady[] = "tarvolin-devserver ready";

// The last lines of a log, to show why something did not start.
std::string tail(const std::string& text) {
  // Walks back over at most six newlines from the end; a text with fewer lines comes back whole,
  // otherwise the result starts at a newline.
  std::size_t from = text.size();
  for (int lines = 0; lines < 6 && from > 0; ++lines) {
    from = text.rfind('\n', from - 1);
    if (from == std::string::npos) {
      from = 0;
      break;
    }
  }
  return text.substr(from);
}

}  // namespace

// The order is: the chosen path, the one built with the demo, one beside this executable, then the
// first executable in PATH; when none is found, the built path, so the start error names it.
fs::path DevBackend::findProgram(const fs::path& chosen) {
  if (!chosen.empty()) return chosen;
  std::error_code ignored;
  const fs::path built = TARVOLIN_DEMO_DEVSERVER;
  if (fs::exists(built, ignored)) return built;
  const fs::path beside =
      fs::read_symlink("/proc/self/exe", ignored).parent_path() / "tarvolin-devserver";
  if (fs::exists(beside, ignored)) return beside;
  if (const char* path = std::getenv("PATH")) {
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      const fs::path candidate = fs::path(folder) / "tarvolin-devserver";
      // An empty PATH entry is skipped.
      if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return built;
}

bool DevBackend::start(const fs::path& program, const fs::path& folder, std::string& error) {
  const fs::path deployment = folder / "devserver-deployment.json";
  const fs::path output = folder / "devserver.out";
  const fs::path errors = folder / "devserver.log";
  if (!process_.start({program.string(), "--state", (folder / "devserver").string(), "--deployment",
                       deployment.string(), "--quiet"},
                      output, errors)) {
    error = "cannot start " + program.string();
    return false;
  }
  // An interrupted run stops it too.
  interruption::setBackend(process_.pid());
  const auto deadline = std::chrono::steady_clock::now() + peers::kPeerWaitLimit;
  // Polled every 10 ms: an exit ends the wait with its status and log tail, and the deadline stops
  // the process.
  while (peers::readWholeFile(output).find(kReady) == std::string::npos) {
    if (const auto status = process_.exited()) {
      // The process ended by itself, so there is nothing for an interruption to stop.
      interruption::setBackend(-1);
      error = program.string() + " ended with status " + std::to_string(*status) + ":\n" +
              tail(peers::readWholeFile(errors));
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      error = program.string() + " was not ready in time:\n" + tail(peers::readWholeFile(errors));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return use(deployment, error);
}

bool DevBackend::use(const fs::path& deploymentFile, std::string& error) {
  auto values = readDeployment(deploymentFile, error);
  if (!values) return false;
  values_ = std::move(*values);
  return true;
}

std::optional<std::map<std::string, std::string>> DevBackend::readDeployment(
    const fs::path& deploymentFile, std::string& error) {
  const auto json = peers::readJsonObject(peers::readWholeFile(deploymentFile));
  if (!json) {
    error = deploymentFile.string() + ": not a JSON object";
    return std::nullopt;
  }
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : json->items()) {
    // Only string values are kept, so a port written as a JSON number counts as lacking.
    if (value.is_string()) values[key] = value.get<std::string>();
  }
  for (const char* needed : {"productionBaseUrl", "iotEndpoint", "publishKey", "brokerTcpPort",
                             "observerUserName", "observerPassword"}) {
    if (values[needed].empty()) {
      error = deploymentFile.string() + ": lacks \"" + needed + "\"";
      return std::nullopt;
    }
  }
  // The demo's relay has to sit in front of this gate on loopback, so any other host is refused.
  if (!portOnLoopback(values["iotEndpoint"])) {
    error = deploymentFile.string() + ": the broker's gate is not on 127.0.0.1";
    return std::nullopt;
  }
  return values;
}

void DevBackend::stop() {
  interruption::setBackend(-1);
  process_.stop();
}

std::string DevBackend::value(const std::string& key) const {
  const auto found = values_.find(key);
  return found != values_.end() ? found->second : std::string();
}

std::optional<int> DevBackend::loopbackPort(const std::string& key) const {
  return portOnLoopback(value(key));
}

std::optional<int> DevBackend::portOnLoopback(const std::string& text) {
  const std::string prefix = "http://127.0.0.1:";
  if (!text.starts_with(prefix)) return std::nullopt;
  char* end = nullptr;
  const long port = std::strtol(text.c_str() + prefix.size(), &end, 10);
  if (port <= 0 || port > 65535 || (*end != '\0' && *end != '/')) return std::nullopt;
  return static_cast<int>(port);
}

bool writePrivateJson(const fs::path& file, const std::map<std::string, std::string>& values) {
  std::string ignored;
  // O_EXCL makes this fail if the file already exists; mode 0600 keeps the deployment's keys and
  // passwords private.
  return writeWholeFile(file, nlohmann::json(values).dump(2) + "\n", O_CREAT | O_EXCL, 0600,
                        ignored);
}

}  // namespace tarvolin::demo
