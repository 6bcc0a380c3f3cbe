// A host that ends the normal way while the library is at work: the broker link is up, a track
// is being replayed, a device trip goes through its actions, positions are published and not yet
// acknowledged, and a REST request is on its way, when it leaves through one of the doors a host
// has:
//   "return"   main returns;
//   "exit"     a thread of the host calls exit() while main waits;
//   "callback" exit() inside didUpdateLocation, on the library's main thread;
//   "trip"     exit() inside the handler of a trip start or resume, on the library's main thread,
//              while its position is on its way to the broker;
//   "replay"   the network goes away until positions were queued and comes back, the link
//              reconnects and replays the queue: exit() inside didUpdateLocation while the
//              replay goes on;
//   "blocked"  main takes a lock that the host's callbacks then wait for, and calls exit() with
//              it held once the callbacks of at least three of the library's threads wait.
// It initialises from the deployment file of its sandbox (TARVOLIN_HOME), creates a user and
// tracks in active mode; it sets its delivery listener once the library runs. The moment it
// leaves varies with SEED: after 0 to 7 further positions
// were published once the first was acknowledged (or that many more were queued, or trip
// actions done). It prints "leaving" then, and "exiting" with the steady clock's nanoseconds
// just before the exit starts; any failure goes to stderr with status 1; a clean end is
// status 0.
//
// Usage: tarvolin_exit_host PUBLISH_KEY TRACK_FILE MODE SEED
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "tarvolin/DeliveryMonitor.hpp"
#include "tarvolin/Simulation.hpp"
#include "tarvolin/Tarvolin.hpp"

namespace {

using namespace tarvolin;

constexpr auto kLimit = std::chrono::seconds(60);
// The library's threads whose callbacks wait on the host's lock before a "blocked" host leaves.
constexpr std::size_t kBlockedThreads = 3;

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
  std::optional<std::string> tripId;
  int published = 0;
  int acknowledged = 0;
  int queued = 0;
  int replayed = 0;
  int tripActions = 0;
  bool leaving = false;
  std::set<std::thread::id> blocked;  // threads whose callback waits on `hostLock`
  std::thread::id mainQueue;          // where didUpdateLocation runs

  template <class Done>
  bool waitFor(Done done, std::chrono::milliseconds limit = kLimit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(*this); });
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
// Held by main from the moment a "blocked" host leaves; its callbacks wait for it from then on.
std::mutex& hostLock = *new std::mutex();

// The steady clock's reading, in nanoseconds, on the line "exiting" just before the exit starts.
void exiting() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::printf(
      "exiting %lld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::fflush(stdout);
}

// The first caller ends the process; one that comes while it ends goes back to the library.
void exitNow() {
  static std::atomic<bool>& ended = *new std::atomic<bool>(false);
  if (ended.exchange(true)) return;
  exiting();
  std::exit(0);
}

// The host's part in every library callback once it leaves: ends the process where its mode
// says so (`door` names the callback), or waits on the host's lock. A callback on the main queue
// waits only once the callbacks of the other threads do, so that positions go on to the broker
// (and their acknowledgements to the messaging thread) until then.
void leaveFrom(const char* door) {
  bool leaving = false;
  bool onMainQueue = false;
  bool othersWait = false;
  progress.update([&](Progress& p) {
    leaving = p.leaving;
    onMainQueue = p.mainQueue == std::this_thread::get_id();
    othersWait = p.blocked.size() + 1 >= kBlockedThreads;
  });
  if (!leaving) return;
  if (mode == door) exitNow();
  if (mode != "blocked" || (onMainQueue && !othersWait)) return;
  progress.update([](Progress& p) { p.blocked.insert(std::this_thread::get_id()); });
  std::lock_guard wait(hostLock);  // never given: main exits holding it
}

class Delegate final : public TarvolinDelegate {
 public:
  void didUpdateLocation(const TarvolinLocation&) override {
    bool replaying = false;
    progress.update([&](Progress& p) {
      p.mainQueue = std::this_thread::get_id();
      replaying = p.replayed > 0;
    });
    leaveFrom(replaying ? "replay" : "callback");
  }
};

// The device trip goes through its actions for as long as the host runs: started, then paused
// and resumed in turn, each action asked for by the handler of the one before. A "trip" host
// leaves in the handler of a start or a resume, whose position is then on its way to the broker.
void tripAction(const std::string& tripId, int action) {
  auto handler = [tripId, action](auto, std::optional<TarvolinError> error) {
    progress.update([](Progress& p) { ++p.tripActions; });
    leaveFrom(action % 2 == 0 ? "trip" : "");
    if (!error) tripAction(tripId, action + 1);
  };
  if (action == 0) {
    Tarvolin::startTrip(tripId, "exit host", std::move(handler));
  } else if (action % 2 == 0) {
    Tarvolin::resumeTrip(tripId, std::move(handler));
  } else {
    Tarvolin::pauseTrip(tripId, std::move(handler));
  }
}

// The device moves along the track, from its start.
void replay(const std::string& track) {
  std::string error;
  if (!Simulation::replayTrack(track, 100.0, {}, &error)) fail("no replay: " + error);
}

// Waits for `done` while the device keeps moving: a replay that came to its end starts again.
template <class Done>
bool waitMoving(const std::string& track, Done done) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (progress.waitFor(done, std::chrono::milliseconds(100))) return true;
    if (!Simulation::isReplaying()) replay(track);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: tarvolin_exit_host PUBLISH_KEY TRACK_FILE MODE SEED");
  const std::string publishKey = argv[1];
  const std::string track = argv[2];
  mode = argv[3];
  const int extra = std::atoi(argv[4]) % 8;
  const std::set<std::string> modes{"return", "exit", "callback", "trip", "replay", "blocked"};
  if (modes.count(mode) == 0) fail("unknown mode " + mode);

  Simulation::useSimulatedDevice();
  Tarvolin::setDelegate(std::make_shared<Delegate>());
  Tarvolin::initialize(publishKey, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
  // Set once the library's threads run, as a host may.
  DeliveryMonitor::setListener([](DeliveryStep step, const std::string&) {
    progress.update([&](Progress& p) {
      if (step == DeliveryStep::Published) ++p.published;
      if (step == DeliveryStep::Acknowledged) ++p.acknowledged;
      if (step == DeliveryStep::Queued) ++p.queued;
      if (step == DeliveryStep::Replayed) ++p.replayed;
    });
    if (step == DeliveryStep::Acknowledged) leaveFrom("");
  });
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
  Tarvolin::createTrip(true, std::nullopt, [](std::optional<TarvolinCreateTrip> trip, auto) {
    progress.update([&](Progress& p) { p.tripId = trip ? trip->tripId.value_or("") : ""; });
  });
  if (!progress.waitFor([](Progress& p) { return p.tripId.has_value(); })) fail("no device trip");
  std::string tripId;
  progress.update([&](Progress& p) { tripId = *p.tripId; });
  if (tripId.empty()) fail("no device trip");
  replay(track);
  tripAction(tripId, 0);

  int leaveAt = 0;
  if (!waitMoving(track, [&](Progress& p) {
        if (p.acknowledged == 0) return false;
        if (leaveAt == 0) leaveAt = p.published + extra;
        return p.published >= leaveAt;
      })) {
    fail("no position acknowledged");
  }
  if (mode == "trip" && !waitMoving(track, [&](Progress& p) { return p.tripActions > extra; })) {
    fail("no trip action");
  }
  if (mode == "replay") {
    // Queued while the network is away, enough for a replay that lasts; replayed once the link,
    // asked to, came back.
    Simulation::setNetworkReachable(false);
    int queueAt = 0;
    if (!waitMoving(track, [&](Progress& p) {
          if (queueAt == 0) queueAt = p.queued + 40 + 5 * extra;
          return p.queued >= queueAt;
        })) {
      fail("no position queued");
    }
    Simulation::setNetworkReachable(true);
  }
  // Positions keep coming for seconds after the host left, and a request is on its way.
  replay(track);
  Tarvolin::getEventsStatus([](auto, auto) { leaveFrom(""); });
  std::printf("leaving\n");
  std::fflush(stdout);
  if (mode == "blocked") hostLock.lock();
  progress.update([](Progress& p) { p.leaving = true; });

  if (mode == "replay") MQTTManager::sharedInstance().disconnect();
  if (mode == "exit") std::thread(exitNow).detach();
  if (mode == "blocked") {
    // One more whose answer comes after the host left.
    Tarvolin::getEventsStatus([](auto, auto) { leaveFrom(""); });
    if (!progress.waitFor([](Progress& p) { return p.blocked.size() >= kBlockedThreads; })) {
      fail("the library's callbacks did not reach the host's lock");
    }
    exitNow();
  }
  if (mode != "return") {
    // Waits for the exit another thread makes; the process ends under this wait.
    progress.waitFor([](Progress&) { return false; });
    fail("the host did not end");
  }
  exiting();
  return 0;
}
