/*
 * Holds the helpers every benchmark program shares. runInSandbox points TARVOLIN_HOME at a scratch
 * folder, runs Google Benchmark and then the caller's hook. eventually polls a test against a
 * deadline. The memory readers parse /proc/self/status. The sandbox lives only as long as
 * runInSandbox's scope, which is why beforeExit is called inside it.
 */
#include "support/BenchRun.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "peers/Loopback.hpp"

namespace tarvolin::bench {

std::string tableEntry(const std::string& side, const std::string& measure,
                       const std::string& field, const std::string& goal) {
  std::string entry = side + "|" + measure + "|" + field;
  // An empty goal leaves three fields, e.g. "library|Publish|cpu_time"; a goal adds a fourth,
  // giving "library|Publish|cpu_time|<= 1.5".
  if (!goal.empty()) entry += "|" + goal;
  return entry;
}

int runInSandbox(int argc, char** argv, const std::function<void()>& beforeExit) {
  peers::ScratchFolder sandbox("tarvolin-bench");
  // An empty path means no scratch folder could be made; exit status 2 tells this apart from 1,
  // which means unrecognised arguments.
  if (sandbox.path().empty()) return 2;
  ::setenv("TARVOLIN_HOME", sandbox.path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (beforeExit) beforeExit();
  return 0;
}

bool eventually(const std::function<bool()>& test, std::optional<std::chrono::milliseconds> limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(peers::kPeerWaitLimit);
  // The test runs before the deadline is checked, so a test that already holds returns true even
  // with a zero limit.
  while (!test()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {

// A "Vm...:   1234 kB" line of /proc/self/status, in MB.
double statusMegabytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 is a prefix test, and the added colon keeps a field from matching a
    // longer name that starts with it.
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    double kilobytes = 0;
    value >> kilobytes;
    // For example, "VmHWM:   20480 kB" gives 20.0. A field that is absent, or a file that can't be
    // read, yields 0.0.
    return kilobytes / 1024.0;
  }
  return 0.0;
}

}  // namespace

double residentMegabytes() {
  return statusMegabytes("VmRSS");
}

double peakResidentMegabytes() {
  return statusMegabytes("VmHWM");
}

bool resetPeakResident() {
  // Writing 5 to clear_refs sets the peak to the present resident size.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace tarvolin::bench
