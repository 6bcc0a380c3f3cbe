// The development backend as a child process of a test, on free loopback ports with its state in
// a folder, writing the deployment file a host's sandbox reads. Started, waited for and stopped
// (by its pid) from one thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "peers/ChildProcess.hpp"

namespace tarvolin::testing {

class DevServerChild {
 public:
  /// Runs `program` with its state and output in `folder`, writing `deployment`, and waits until
  /// it says it is ready; false when it ended or stayed silent first (see log()).
  bool start(const std::filesystem::path& program, const std::filesystem::path& folder,
             const std::filesystem::path& deployment, const std::vector<std::string>& options = {});
  /// Its output and errors so far, for a failure's message.
  std::string log() const;
  /// Stops it by its pid; its exit status.
  int stop() { return process_.stop(); }

 private:
  std::filesystem::path output_, errors_;
  peers::ChildProcess process_;
};

}  // namespace tarvolin::testing
