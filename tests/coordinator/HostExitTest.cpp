// A host ends the normal way while the library works: it returns from main, or calls exit() from
// a thread of its own or from inside a delegate callback, with the broker link up, positions
// published and not yet acknowledged and a REST request on its way. No run may crash, hang or
// draw a sanitizer report.
//
// The runs go against one development backend, several at once. In the test suite they run for
// about 30 s of wall time; TARVOLIN_EXIT_RUNS=N runs exactly N instead (for the long checks made
// by hand).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/ChildProcess.hpp"
#include "support/DevServerChild.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;

// Runs at once: enough to keep a loaded machine busy without starving the backend.
constexpr int kParallel = 3;
constexpr auto kBudget = std::chrono::seconds(30);
// Far beyond a run's own limits (a minute for each step it waits for).
constexpr auto kHangLimit = std::chrono::minutes(4);
const char* const kModes[] = {"return", "exit", "callback"};

struct Failure {
  int run = 0;
  std::string mode;
  int status = 0;
  std::string errors;
};

// Its exit status; a host still there after a generous limit hangs, is killed and counts as
// status -2.
int outcome(peers::ChildProcess& host) {
  const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
  for (;;) {
    if (const auto status = host.exited()) return *status;
    if (std::chrono::steady_clock::now() > deadline) {
      host.stop(SIGKILL);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(HostExitTest, AHostEndingWithTheLinkUpAndPositionsInFlightNeverCrashes) {
  ScratchFolder folder("tarvolin-exit");
  DevServerChild backend;
  const fs::path deployment = folder.path() / "deployment.json";
  ASSERT_TRUE(backend.start(TARVOLIN_DEVSERVER_PROGRAM, folder.path(), deployment))
      << backend.log();

  const char* exact = std::getenv("TARVOLIN_EXIT_RUNS");
  const int wanted = exact != nullptr ? std::atoi(exact) : 0;
  const auto until = std::chrono::steady_clock::now() + kBudget;
  std::atomic<int> next{0};
  std::mutex mutex;
  std::vector<Failure> failures;
  int done = 0;

  // Each worker starts and waits for its own children, as a child process asks.
  const auto work = [&] {
    for (;;) {
      const int run = next++;
      if (wanted > 0 ? run >= wanted : std::chrono::steady_clock::now() > until) return;
      const std::string mode = kModes[run % 3];
      const fs::path home = folder.path() / ("run-" + std::to_string(run));
      fs::create_directories(home);
      fs::copy_file(deployment, home / "deployment.json");
      peers::ChildProcess host;
      const bool started = host.start(
          {TARVOLIN_EXIT_HOST, "pk_dev_local", TARVOLIN_SAMPLE_TRACK, mode, std::to_string(run)},
          home / "out", home / "err", {"TARVOLIN_HOME=" + home.string()});
      const int status = started ? outcome(host) : -1;
      const std::string errors = peers::readWholeFile(home / "err");
      const bool clean = status == 0 && errors.find("Sanitizer") == std::string::npos &&
                         errors.find("runtime error") == std::string::npos;
      std::lock_guard lock(mutex);
      ++done;
      if (!clean) failures.push_back({run, mode, status, errors});
      if (clean) fs::remove_all(home);
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < kParallel; ++i) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();

  std::printf("%d runs of the exiting host, %zu failed\n", done, failures.size());
  for (std::size_t i = 0; i < failures.size() && i < 3; ++i) {
    const auto& f = failures[i];
    ADD_FAILURE() << "run " << f.run << " (" << f.mode << ") ended with status " << f.status
                  << ":\n"
                  << f.errors;
  }
  // Every way out was taken at least once.
  EXPECT_GE(done, 3);
  EXPECT_EQ(backend.stop(), 0) << backend.log();
}

}  // namespace
}  // namespace tarvolin::testing
