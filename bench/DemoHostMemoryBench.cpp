// Resident memory of the demo host while it tracks: the library brought up as tarvolin-demo
// brings it up (simulated device, development backend, a new user, publish-and-save, positions
// kept offline, own positions followed), with 10,000 positions in the offline queue, tracking
// while a drive of ten minutes, one fix a second, is replayed 60 times faster: in custom mode
// with the demo's options (a fix 10 m from the last one is taken), so that every fix becomes a
// position, one a second (active mode would thin a motorway drive out to one in eight). The
// device is offline throughout the drive, so the queue keeps its rows and every position the
// tracker takes is queued after them. The baseline is the same host without tracking: the same
// start-up and queue, and the same time passing with no drive. A third host tracks online: each
// position is published to the broker as it is taken (the queue's rows wait for the next
// connection), which shows whether the live path holds on to anything.
//
// Each host runs in a process of its own (this program, started again in the host's role), so
// that its resident size is its own: it samples it at the end of every minute of the drive.
// The rows: the hosts' largest sample (goal: tracking costs at most 15 MB more), and each
// tracking host's tenth minute against its first (goal: flat, at most 2 MB more).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/BrokerObserver.hpp"
#include "demo/DeliveryLedger.hpp"
#include "demo/DemoLibrary.hpp"
#include "demo/DevBackend.hpp"
#include "demo/Screen.hpp"
#include "demo/StraightDrive.hpp"
#include "peers/ChildProcess.hpp"
#include "peers/Loopback.hpp"
#include "support/BenchRun.hpp"
#include "support/QueueRows.hpp"
#include "tarvolin/Simulation.hpp"

namespace tarvolin::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kMemory = "P4 demo host RSS MB, tracking vs not (10,000 queued rows)";
const std::string kFlat = "P4 tracking host RSS MB, minute 10 vs minute 1";
const std::string kFlatOnline = "P4 tracking host online RSS MB, minute 10 vs minute 1";

// What the host does: the argument of its benchmark, and its role's name on the command line.
enum class Role : std::int64_t { Idle = 0, Offline = 1, Online = 2 };
const char* roleName(Role role) {
  switch (role) {
    case Role::Idle:
      return "idle";
    case Role::Offline:
      return "offline";
    case Role::Online:
      return "online";
  }
  return "idle";
}

constexpr int kMinutes = 10;
constexpr double kSpeedUp = 60.0;
constexpr std::int64_t kQueuedRows = 10'000;
// The option that starts this program in a host's role.
constexpr char kHostRole[] = "--demo-host";

// ---- The host ----

struct HostOutcome {
  std::vector<double> minutes;  // resident MB at the end of each minute
  std::int64_t queuedRows = 0;  // in the offline queue at the end
  std::size_t accepted = 0;     // positions the tracker took
  double peak = 0;              // the largest resident size of its whole life, start-up included
};

// Runs the host: arguments its role's name, the publishable key, the broker's plain port, the
// drive, the file the samples go to. Its sandbox is TARVOLIN_HOME, where the deployment file is.
int runHost(const std::vector<std::string>& arguments) {
  if (arguments.size() != 5) return 2;
  const std::string& role = arguments[0];
  Simulation::useSimulatedDevice();
  demo::DeliveryLedger ledger;
  demo::Screen screen(std::cerr, false);
  // The observer's credentials, from the deployment file in the sandbox.
  demo::DevBackend deployment;
  std::string problem;
  const char* home = std::getenv("TARVOLIN_HOME");
  if (!home || !deployment.use(fs::path(home) / "deployment.json", problem)) {
    std::cerr << problem << '\n';
    return 3;
  }
  demo::BrokerObserver observer(std::stoi(arguments[2]), deployment.value("observerUserName"),
                                deployment.value("observerPassword"), ledger);
  if (!observer.connect()) return 3;
  demo::DemoLibrary library(ledger, screen);
  std::string error;
  const auto user = library.signIn(arguments[1], observer, error);
  if (!user) {
    std::cerr << error << '\n';
    return 3;
  }
  // The device goes offline here (the online host's stays up): what the tracker takes joins
  // the queue's rows.
  if (role != roleName(Role::Online)) Simulation::setNetworkReachable(false);
  if (!seedQueue(0, kQueuedRows)) return 3;
  if (role != roleName(Role::Idle)) {
    demo::DemoLibrary::track(TarvolinTrackingMode::custom, user->userId());
    if (!Simulation::replayTrack(arguments[3], kSpeedUp, {}, &error)) {
      std::cerr << error << '\n';
      return 3;
    }
  }
  std::ofstream samples(arguments[4]);
  const auto start = std::chrono::steady_clock::now();
  for (int minute = 1; minute <= kMinutes; ++minute) {
    std::this_thread::sleep_until(start +
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::duration<double>(60.0 * minute / kSpeedUp)));
    samples << "minute " << residentMegabytes() << '\n';
  }
  // Every position the tracker took is stored before the count.
  const auto stored = [&] {
    const auto counts = ledger.counts();
    return !Simulation::isReplaying() && counts.queued + counts.acknowledged >= counts.accepted;
  };
  for (const auto limit = std::chrono::steady_clock::now() + 10s;
       !stored() && std::chrono::steady_clock::now() < limit;) {
    std::this_thread::sleep_for(10ms);
  }
  samples << "queued " << queuedRowCount().value_or(-1) << '\n'
          << "accepted " << ledger.counts().accepted << '\n'
          << "peak " << peakResidentMegabytes() << '\n';
  return samples ? 0 : 3;
}

// ---- The benchmark ----

struct Backend {
  peers::ScratchFolder folder{"tarvolin-bench-p4"};
  demo::DevBackend server;
  fs::path drive;
  bool ready = false;
};

Backend& backend() {
  static Backend* backend = [] {
    auto* made = new Backend();  // stopped explicitly before exit
    std::string error;
    made->drive = made->folder.path() / "drive.gpx";
    // One fix a second, 30 m apart: a motorway.
    demo::writeStraightDrive(made->drive, kMinutes * 60, 30.0);
    std::error_code failed;
    fs::create_directories(made->folder.path() / "backend", failed);
    made->ready = !made->folder.path().empty() && !failed &&
                  made->server.start(demo::DevBackend::findProgram({}),
                                     made->folder.path() / "backend", error);
    if (!made->ready) std::cerr << "bench: " << error << '\n';
    return made;
  }();
  return *backend;
}

// Runs one host in its own process; absent when it did not finish well.
std::optional<HostOutcome> hostRun(Role role, int run) {
  auto& b = backend();
  if (!b.ready) return std::nullopt;
  const fs::path folder =
      b.folder.path() / (std::string(roleName(role)) + "-" + std::to_string(run));
  const fs::path home = folder / "home";
  std::error_code made;
  fs::create_directories(home, made);
  if (made || !demo::writePrivateJson(home / "deployment.json", b.server.values())) {
    return std::nullopt;
  }
  const fs::path samples = folder / "samples";
  peers::ChildProcess host;
  if (!host.start({fs::read_symlink("/proc/self/exe").string(), kHostRole, roleName(role),
                   b.server.value("publishKey"), b.server.value("brokerTcpPort"), b.drive.string(),
                   samples.string()},
                  folder / "out", folder / "err", {"TARVOLIN_HOME=" + home.string()})) {
    return std::nullopt;
  }
  if (host.wait() != 0) {
    std::cerr << "bench: the host failed: " << peers::readWholeFile(folder / "err") << '\n';
    return std::nullopt;
  }
  HostOutcome outcome;
  std::istringstream lines(peers::readWholeFile(samples));
  for (std::string word; lines >> word;) {
    double value = 0;
    lines >> value;
    if (word == "minute") outcome.minutes.push_back(value);
    if (word == "queued") outcome.queuedRows = static_cast<std::int64_t>(value);
    if (word == "accepted") outcome.accepted = static_cast<std::size_t>(value);
    if (word == "peak") outcome.peak = value;
  }
  if (outcome.minutes.size() != static_cast<std::size_t>(kMinutes)) return std::nullopt;
  return outcome;
}

/// The rows a role's run stands for.
std::string labelOf(Role role) {
  switch (role) {
    case Role::Offline:
      return tableEntry("library", kMemory, "rss_mb", "<= +15") + ";" +
             tableEntry("library", kFlat, "rss_minute_10_mb", "<= +2") + ";" +
             tableEntry("baseline", kFlat, "rss_minute_1_mb");
    case Role::Online:
      return tableEntry("library", kFlatOnline, "rss_minute_10_mb", "<= +2") + ";" +
             tableEntry("baseline", kFlatOnline, "rss_minute_1_mb");
    case Role::Idle:
      break;
  }
  return tableEntry("baseline", kMemory, "rss_mb");
}

void DemoHost(benchmark::State& state) {
  const auto role = static_cast<Role>(state.range(0));
  state.SetLabel(labelOf(role));
  static int runs = 0;
  std::optional<HostOutcome> outcome;
  for (auto _ : state) {
    outcome = hostRun(role, ++runs);
    if (!outcome) {
      state.SkipWithError("the host did not run to its end");
      return;
    }
  }
  double largest = 0;
  for (double sample : outcome->minutes) largest = std::max(largest, sample);
  state.counters["rss_mb"] = largest;
  state.counters["rss_minute_1_mb"] = outcome->minutes.front();
  state.counters["rss_minute_10_mb"] = outcome->minutes.back();
  state.counters["queued_rows"] = static_cast<double>(outcome->queuedRows);
  state.counters["positions"] = static_cast<double>(outcome->accepted);
  state.counters["peak_rss_mb"] = outcome->peak;
}
// The roles, as above. Each run takes the drive's ten minutes, sped up.
BENCHMARK(DemoHost)->Arg(1)->Arg(0)->Arg(2)->Repetitions(3)->Iterations(1)->Unit(
    benchmark::kSecond);

}  // namespace
}  // namespace tarvolin::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == tarvolin::bench::kHostRole) {
    return tarvolin::bench::runHost(std::vector<std::string>(argv + 2, argv + argc));
  }
  return tarvolin::bench::runInSandbox(argc, argv,
                                       [] { tarvolin::bench::backend().server.stop(); });
}
