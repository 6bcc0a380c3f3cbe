// A host ends the normal way while the library works: it returns from main, or calls exit() from
// a thread of its own or from inside one of the library's callbacks (a position, a trip action,
// the replay of the offline queue), with the broker link up, positions published and not yet
// acknowledged, a device trip going through its actions and a REST request on its way. No run
// may crash, hang or draw a sanitizer report, and no exit may wait longer than the one deadline
// of the whole exit (10 s), also when callbacks on several of the library's threads wait on a
// lock the exiting host holds.
//
// The runs go against one development backend, several at once. In the test suite they run for
// about 30 s of wall time; TARVOLIN_EXIT_RUNS=N runs exactly N instead (for the long checks made
// by hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/ChildProcess.hpp"
#include "support/DevServerChild.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs at once: enough to keep a loaded machine busy without starving the backend.
constexpr int kParallel = 3;
constexpr auto kBudget = std::chrono::seconds(30);
// Far beyond a run's own limits (a minute for each step it waits for).
constexpr auto kHangLimit = std::chrono::minutes(4);
// The exit's one deadline is 10 s; waits of 10 s for each stage or thread would take 30 s and
// more where three of them are held up.
constexpr auto kLongestExit = std::chrono::seconds(15);
const char* const kModes[] = {"return", "exit", "callback", "trip", "replay"};

class HostExitTest : public ::testing::Test {
 protected:
  struct Run {
    int status = 0;
    std::string errors;
    // From the host's line "exiting" to the moment it was seen ended; absent without the line.
    std::optional<Clock::duration> exit;

    bool clean() const {
      return status == 0 && errors.find("Sanitizer") == std::string::npos &&
             errors.find("runtime error") == std::string::npos;
    }
  };

  void SetUp() override {
    deployment_ = folder_.path() / "deployment.json";
    ASSERT_TRUE(backend_.start(TARVOLIN_DEVSERVER_PROGRAM, folder_.path(), deployment_))
        << backend_.log();
  }
  void TearDown() override { EXPECT_EQ(backend_.stop(), 0) << backend_.log(); }

  // One host in its own sandbox; the sandbox goes when the run was clean. A host still there
  // after a generous limit hangs, is killed and counts as status -2.
  Run runHost(const std::string& mode, int seed) {
    const fs::path home = folder_.path() / ("run-" + std::to_string(seed));
    fs::create_directories(home);
    fs::copy_file(deployment_, home / "deployment.json");
    peers::ChildProcess host;
    Run run;
    if (!host.start(
            {TARVOLIN_EXIT_HOST, "pk_dev_local", TARVOLIN_SAMPLE_TRACK, mode, std::to_string(seed)},
            home / "out", home / "err", {"TARVOLIN_HOME=" + home.string()})) {
      run.status = -1;
      return run;
    }
    const auto limit = Clock::now() + kHangLimit;
    for (;;) {
      if (const auto status = host.exited()) {
        run.status = *status;
        break;
      }
      if (Clock::now() > limit) {
        host.stop(SIGKILL);
        run.status = -2;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto ended = Clock::now();
    run.errors = peers::readWholeFile(home / "err");
    std::istringstream output(peers::readWholeFile(home / "out"));
    for (std::string word; output >> word;) {
      long long nanoseconds = 0;
      if (word == "exiting" && output >> nanoseconds) {
        run.exit = ended - Clock::time_point(std::chrono::nanoseconds(nanoseconds));
      }
    }
    if (run.clean()) fs::remove_all(home);
    return run;
  }

  static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

  ScratchFolder folder_{"tarvolin-exit"};
  fs::path deployment_;
  DevServerChild backend_;
};

TEST_F(HostExitTest, AHostEndingWithTheLinkUpAndPositionsInFlightNeverCrashes) {
  struct Failure {
    int seed = 0;
    std::string mode;
    Run run;
  };
  const char* exact = std::getenv("TARVOLIN_EXIT_RUNS");
  const int wanted = exact != nullptr ? std::atoi(exact) : 0;
  const auto until = Clock::now() + kBudget;
  constexpr int kModeCount = static_cast<int>(std::size(kModes));
  std::atomic<int> next{0};
  std::mutex mutex;
  std::vector<Failure> failures;
  int done = 0;
  Clock::duration longest{};

  // Each worker starts and waits for its own children, as a child process asks.
  const auto work = [&] {
    for (;;) {
      const int seed = next++;
      if (wanted > 0 ? seed >= wanted : Clock::now() > until && seed >= kModeCount) return;
      const std::string mode = kModes[seed % kModeCount];
      Run run = runHost(mode, seed);
      std::lock_guard lock(mutex);
      ++done;
      if (run.exit) longest = std::max(longest, *run.exit);
      if (!run.clean() || !run.exit || *run.exit > kLongestExit) {
        failures.push_back({seed, mode, std::move(run)});
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < kParallel; ++i) workers.emplace_back(work);
  for (auto& worker : workers) worker.join();

  std::printf("%d runs of the exiting host, %zu failed, longest exit %.2f s\n", done,
              failures.size(), seconds(longest));
  for (std::size_t i = 0; i < failures.size() && i < 3; ++i) {
    const auto& f = failures[i];
    ADD_FAILURE() << "run " << f.seed << " (" << f.mode << ") ended with status " << f.run.status
                  << (f.run.exit
                          ? " after an exit of " + std::to_string(seconds(*f.run.exit)) + " s"
                          : std::string(" before it began to exit"))
                  << ":\n"
                  << f.run.errors;
  }
  // Every way out was taken at least once.
  EXPECT_GE(done, kModeCount);
}

// Callbacks on the main queue, the HTTP client's thread and the messaging thread wait on a lock
// the host holds while it exits: each is given up on, all within the one deadline.
TEST_F(HostExitTest, AnExitWhileLibraryThreadsWaitOnTheHostTakesOneDeadline) {
  const Run run = runHost("blocked", 0);
  EXPECT_TRUE(run.clean()) << "status " << run.status << ":\n" << run.errors;
  ASSERT_TRUE(run.exit) << run.errors;
  std::printf("exit with three threads held up: %.2f s\n", seconds(*run.exit));
  EXPECT_LT(*run.exit, kLongestExit);
}

}  // namespace
}  // namespace tarvolin::testing
