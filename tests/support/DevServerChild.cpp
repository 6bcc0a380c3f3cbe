/*
 * Starts the development server as a child process and blocks until it reports readiness.
 * Readiness is polled from its output file. log() joins the stdout and stderr files the server was
 * started with, so it only has content after start() has set those paths.
 */
#include "support/DevServerChild.hpp"

#include <chrono>
#include <thread>

#include "peers/Loopback.hpp"

namespace tarvolin::testing {

bool DevServerChild::start(const std::filesystem::path& program,
                           const std::filesystem::path& folder,
                           const std::filesystem::path& deployment,
                           const std::vector<std::string>& options) {
  output_ = folder / "devserver.out";
  errors_ = folder / "devserver.log";
  // Caller options are appended after the fixed flags, so they come last on the command line.
  std::vector<std::string> arguments = {
      program.string(), "--state",           (folder / "state").string(),
      "--deployment",   deployment.string(), "--quiet"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  if (!process_.start(arguments, output_, errors_)) return false;
  // It says so on its output once its ports answer.
  const auto deadline = std::chrono::steady_clock::now() + peers::kPeerWaitLimit;
  // Each pass rereads the whole output file. The marker can therefore show up in any write, at any
  // point in the file.
  while (peers::readWholeFile(output_).find("tarvolin-devserver ready") == std::string::npos) {
    // A child that has already exited fails at once instead of waiting out the whole limit.
    if (process_.exited() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string DevServerChild::log() const {
  return peers::readWholeFile(output_) + peers::readWholeFile(errors_);
}

}  // namespace tarvolin::testing
