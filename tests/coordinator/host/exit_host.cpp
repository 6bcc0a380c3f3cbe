// A host that ends the normal way while the library is at work: the broker link is up, a track
// is being replayed, positions are published and not yet acknowledged, and a REST request is on
// its way, when it leaves through one of the doors a host has:
//   "return"   main returns;
//   "exit"     a thread of the host calls exit() while main waits;
//   "callback" exit() inside didUpdateLocation, on the library's main thread.
// It initialises from the deployment file of its sandbox (TARVOLIN_HOME), creates a user and
// tracks in active mode. The moment it leaves varies with SEED: after 0 to 7 further positions
// were published once the first was acknowledged. It prints "leaving" just before, and any
// failure on stderr with status 1; a clean end is status 0.
//
// Usage: tarvolin_exit_host PUBLISH_KEY TRACK_FILE MODE SEED
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/TokenManager.hpp"
#include "tarvolin/DeliveryMonitor.hpp"
#include "tarvolin/Simulation.hpp"
#include "tarvolin/Tarvolin.hpp"

namespace {

using namespace tarvolin;

constexpr auto kLimit = std::chrono::seconds(60);

[[noreturn]] void fail(const std::string& reason) {
  std::fprintf(stderr, "exit host: %s\n", reason.c_str());
  std::fflush(nullptr);
  std::_Exit(1);
}

// What the host waits for, told by the library's threads.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> userId;
  bool userAnswered = false;
  int published = 0;
  int acknowledged = 0;
  bool leaving = false;

  template <class Done>
  bool waitFor(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return done(*this); });
  }
  template <class Change>
  void update(Change change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
};

// Never destroyed: the library's threads may call in while the process exits, and main may be
// waiting on it when another thread ends the process.
Progress& progress = *new Progress();
std::string& mode = *new std::string();

class Delegate final : public TarvolinDelegate {
 public:
  void didUpdateLocation(const TarvolinLocation&) override {
    bool leaving = false;
    progress.update([&](Progress& p) { leaving = p.leaving; });
    if (leaving && mode == "callback") std::exit(0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: tarvolin_exit_host PUBLISH_KEY TRACK_FILE MODE SEED");
  const std::string publishKey = argv[1];
  const std::string track = argv[2];
  mode = argv[3];
  const int extra = std::atoi(argv[4]) % 8;
  if (mode != "return" && mode != "exit" && mode != "callback") fail("unknown mode " + mode);

  Simulation::useSimulatedDevice();
  DeliveryMonitor::setListener([](DeliveryStep step, const std::string&) {
    progress.update([&](Progress& p) {
      if (step == DeliveryStep::Published) ++p.published;
      if (step == DeliveryStep::Acknowledged) ++p.acknowledged;
    });
  });
  Tarvolin::setDelegate(std::make_shared<Delegate>());

  Tarvolin::initialize(publishKey, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
  Tarvolin::createUser("exit host", [](std::optional<TarvolinUser> user, auto) {
    progress.update([&](Progress& p) {
      p.userAnswered = true;
      if (user) p.userId = user->userId();
    });
  });
  if (!progress.waitFor([](Progress& p) { return p.userAnswered; })) fail("no user answer");
  std::string userId;
  progress.update([&](Progress& p) { userId = p.userId.value_or(""); });
  if (userId.empty()) fail("no user");

  // Until a start made before the account's settings arrived waits for them, the host waits
  // for them itself.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!TokenManager::getLocationTrackingState() || !TokenManager::getPubSubState()) {
    if (std::chrono::steady_clock::now() > deadline) fail("no account settings");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  Tarvolin::publishSave(TarvolinPublish{});
  Tarvolin::subscribe(TarvolinSubscribe::location, userId);
  Tarvolin::startTracking(TarvolinTrackingMode::active, nullptr);
  std::string error;
  if (!Simulation::replayTrack(track, 100.0, {}, &error)) fail("no replay: " + error);

  int leaveAt = 0;
  if (!progress.waitFor([&](Progress& p) {
        if (p.acknowledged == 0) return false;
        if (leaveAt == 0) leaveAt = p.published + extra;
        return p.published >= leaveAt;
      })) {
    fail("no position acknowledged");
  }
  // A request still on its way when the host leaves.
  Tarvolin::getEventsStatus([](auto, auto) {});
  std::printf("leaving\n");
  std::fflush(stdout);
  progress.update([](Progress& p) { p.leaving = true; });

  if (mode == "exit") {
    std::thread([] { std::exit(0); }).detach();
  }
  if (mode != "return") {
    // Waits for the exit another thread makes; the process ends under this wait.
    progress.waitFor([](Progress&) { return false; });
    fail("the host did not end");
  }
  return 0;
}
