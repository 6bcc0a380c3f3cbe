#include "demo/DemoRun.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/BrokerObserver.hpp"
#include "demo/DeliveryLedger.hpp"
#include "demo/DemoFiles.hpp"
#include "demo/DemoLibrary.hpp"
#include "demo/DevBackend.hpp"
#include "demo/GeoJson.hpp"
#include "demo/Interruption.hpp"
#include "demo/Screen.hpp"
#include "peers/LoopbackRelay.hpp"
#include "tarvolin/DeliveryMonitor.hpp"
#include "tarvolin/Simulation.hpp"
#include "tarvolin/Tarvolin.hpp"

extern char** environ;

namespace tarvolin::demo {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the outage waits for the broker to acknowledge what was handed over before it.
constexpr auto kQuietLimit = 5s;

// The run's own folder, private (0700): the library's sandbox, the backend's state and logs,
// and so the deployment's secrets. Gone at the end of the run, also an interrupted one, unless
// kept.
class RunFolder {
 public:
  explicit RunFolder(bool keep) : keep_(keep) {
    std::string pattern = (fs::temp_directory_path() / "tarvolin-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    interruption::setRunFolder(path_, keep_);
  }
  ~RunFolder() {
    interruption::setRunFolder({}, keep_);
    std::error_code ignored;
    if (!keep_ && !path_.empty()) fs::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  const bool keep_;
  fs::path path_;
};

// What the replay asks for at a fix. The replay's hook runs on the library's main queue, which
// must not wait; the demo's own thread carries the cues out.
enum class Cue { NetworkAway, NetworkBack };

class Cues {
 public:
  void post(Cue cue) {
    std::lock_guard lock(mutex_);
    pending_.push_back(cue);
    posted_.notify_all();
  }
  std::optional<Cue> next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, wait, [this] { return !pending_.empty(); })) return std::nullopt;
    const Cue cue = pending_.front();
    pending_.pop_front();
    return cue;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Cue> pending_;
};

// The server trip around the replay: created and started before it, paused, resumed and ended
// during it. The library takes each step at the next fix that arrives, so the replay's hook
// asks for a step just before the fix it is to be taken at. The backend's answers come on the
// HTTP client's thread; the demo's thread shows them.
class ServerTrip {
 public:
  enum Step { Start, Pause, Resume, End };

  /// Creates the trip on the backend; false, with the reason, when it cannot.
  bool create(std::string& error) {
    Awaited<TarvolinCreateTrip> created;
    Tarvolin::createTrip(false, std::nullopt, created.handler());
    const auto outcome = created.wait(kStepLimit);
    if (!outcome || !outcome->first || !outcome->first->tripId) {
      error = "no trip: " + describe(outcome ? outcome->second : std::nullopt);
      return false;
    }
    id_ = *outcome->first->tripId;
    return true;
  }
  const std::string& id() const { return id_; }

  /// Asks for the step, to be taken at fix `fix` (from 0). From any thread, each step once.
  void request(Step step, std::size_t fix) {
    Action& action = actions_[step];
    action.fix = fix;
    action.requested = true;
    const auto handler = action.answer.handler();
    switch (step) {
      case Start:
        return Tarvolin::startTrip(id_, "tarvolin-demo drive", handler);
      case Pause:
        return Tarvolin::pauseTrip(id_, handler);
      case Resume:
        return Tarvolin::resumeTrip(id_, handler);
      case End:
        return Tarvolin::stopTrip(id_, handler);
    }
  }

  /// Lines for the answers that came since the last call.
  std::vector<std::string> newAnswers() {
    std::vector<std::string> lines;
    for (Action& action : actions_) {
      if (!action.requested || action.shown) continue;
      const auto outcome = action.answer.wait(Clock::duration::zero());
      if (!outcome) continue;
      action.shown = true;
      const std::string at = " at fix " + std::to_string(action.fix + 1);
      if (outcome->first && !outcome->second) {
        action.succeeded = true;
        lines.push_back("trip: " + std::string(action.done) + at);
      } else {
        lines.push_back("trip: " + std::string(action.name) + at +
                        " refused: " + describe(outcome->second));
      }
    }
    return lines;
  }

  /// True once every step asked for was answered, at most after `limit`.
  bool waitForAnswers(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (Action& action : actions_) {
      if (action.requested && !action.answer.wait(deadline - Clock::now())) return false;
    }
    return true;
  }

  /// True when all four steps were asked for and the backend accepted each.
  bool completed() const {
    for (const Action& action : actions_) {
      if (!action.succeeded) return false;
    }
    return true;
  }

 private:
  struct Action {
    Action(const char* name, const char* done) : name(name), done(done) {}
    const char* const name;
    const char* const done;
    std::atomic<std::size_t> fix{0};
    std::atomic<bool> requested{false};
    Awaited<std::string> answer;
    bool shown = false;      // the demo's thread only
    bool succeeded = false;  // the demo's thread only
  };
  std::string id_;
  Action actions_[4] = {
      {"start", "started"}, {"pause", "paused"}, {"resume", "resumed"}, {"end", "ended"}};
};

// Waits until the condition holds, or the limit passed; the condition's last answer.
bool waitUntil(const std::function<bool()>& condition, Clock::duration limit,
               const std::function<void()>& meanwhile = {}) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return condition();
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The library reads deployment values from the environment before its sandbox's file; the run
// uses its own backend only.
void forgetInheritedDeployment() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name.starts_with("TARVOLIN_") && name != "TARVOLIN_HOME") names.push_back(name);
  }
  for (const auto& name : names) ::unsetenv(name.c_str());
}

std::string progressLine(const DeliveryLedger::Counts& counts, std::size_t fed, std::size_t total,
                         bool networkUp) {
  std::ostringstream line;
  line << "fed " << fed << "/" << total << "  accepted " << counts.accepted << "  published "
       << counts.published << "  acknowledged " << counts.acknowledged << "  queued "
       << counts.queuedNow << "  replayed " << counts.replayed
       << (networkUp ? "" : "  [network away]");
  return line.str();
}

// "1 fix", "2 fixes".
std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string row(const std::string& label, std::size_t value) {
  char text[96];
  std::snprintf(text, sizeof(text), "  %-28s %6zu", label.c_str(), value);
  return text;
}

// An interruption's line goes to the run's screen while there is one.
class InterruptionScreen {
 public:
  explicit InterruptionScreen(Screen& screen) { interruption::setScreen(&screen); }
  ~InterruptionScreen() { interruption::setScreen(nullptr); }
  InterruptionScreen(const InterruptionScreen&) = delete;
  InterruptionScreen& operator=(const InterruptionScreen&) = delete;
};

}  // namespace

int runDemo(const DemoOptions& options, std::ostream& out, bool terminal) {
  Screen screen(out, terminal);
  const InterruptionScreen interruptionScreen(screen);
  const auto setUpFailed = [&](const std::string& what) {
    screen.finish();
    screen.say("tarvolin-demo: " + what);
    return kSetUpFailed;
  };

  RunFolder folder(options.keep);
  if (folder.path().empty()) return setUpFailed("cannot make a folder for the run");
  const fs::path home = folder.path() / "home";
  std::error_code made;
  fs::create_directories(home, made);
  if (made) return setUpFailed("cannot make " + home.string());
  if (options.keep) screen.say("run folder: " + folder.path().string());

  // The backend, and the relay in front of its broker gate: the device's network, which the
  // outage cuts.
  DevBackend backend;
  std::string error;
  if (options.deployment) {
    if (!backend.use(*options.deployment, error)) return setUpFailed(error);
    screen.say("backend: " + backend.value("productionBaseUrl") + " (running already)");
  } else {
    if (!backend.start(DevBackend::findProgram(options.devserver), folder.path(), error)) {
      return setUpFailed(error);
    }
    screen.say("backend: tarvolin-devserver started, REST " + backend.value("productionBaseUrl"));
  }
  peers::LoopbackRelay network(*backend.loopbackPort("iotEndpoint"));
  if (!network.open()) return setUpFailed("cannot listen on 127.0.0.1 for the device's network");
  auto settings = backend.values();
  settings["iotEndpoint"] = "http://127.0.0.1:" + std::to_string(network.port()) + "/";
  // The observer's credentials are the demo's, not the library's.
  settings.erase("observerUserName");
  settings.erase("observerPassword");
  forgetInheritedDeployment();
  ::setenv("TARVOLIN_HOME", home.c_str(), 1);
  if (!writePrivateJson(home / "deployment.json", settings)) {
    return setUpFailed("cannot write " + (home / "deployment.json").string());
  }

  DeliveryLedger ledger;
  const int brokerPort = std::atoi(backend.value("brokerTcpPort").c_str());
  BrokerObserver observer(
      brokerPort, backend.value("observerUserName"), backend.value("observerPassword"), ledger,
      [&screen] { screen.say("observer: following again, the broker is back"); });
  if (!observer.connect())
    return setUpFailed("the broker does not answer on " + backend.value("brokerTcpPort"));

  // The library, on a simulated device.
  Simulation::useSimulatedDevice();
  // What the replay's hook uses outlives the replay, which the library's end stops.
  Cues cues;
  std::optional<ServerTrip> trip;
  DemoLibrary library(ledger, screen);
  const auto user = library.signIn(backend.value("publishKey"), observer, error);
  if (!user) return setUpFailed(error);
  const std::string userId = user->userId();
  screen.say("user: " + userId + " (account " + user->account_id() + ")");
  if (!observer.followUser(userId)) return setUpFailed("cannot follow the user's positions");
  DemoLibrary::track(options.mode, userId);
  screen.say("tracking: " + modeName(options.mode) + ", publish-and-save, own positions followed");

  // The replay, with the outage and the trip's pause and resume at their fixes.
  const fs::path track =
      options.track.empty() ? fs::path(TARVOLIN_DEMO_SAMPLE_TRACK) : options.track;
  // The number of fixes places the outage and the trip's steps: read the track first.
  const auto points = Simulation::trackPoints(track, &error);
  if (!points) return setUpFailed(error);
  const std::size_t total = *points;
  const auto outage = outageFixes(options, total);
  if (options.outage && !outage) screen.say("network: no outage, the track is too short for one");
  const std::optional<std::size_t> away = outage ? std::optional(outage->away) : std::nullopt;
  const std::optional<std::size_t> back = outage ? std::optional(outage->back) : std::nullopt;
  if (options.trip) {
    if (!trip.emplace().create(error)) return setUpFailed(error);
    screen.say("trip: " + trip->id() + " created on the backend");
    // Taken at the replay's first fix.
    trip->request(ServerTrip::Start, 0);
  }
  const auto tripStepAt = [pause = fixAt(20, total), resume = fixAt(30, total),
                           end = total - 1](std::size_t index) -> std::optional<ServerTrip::Step> {
    if (index == pause && pause > 0) return ServerTrip::Pause;
    if (index == resume && resume > pause) return ServerTrip::Resume;
    if (index == end && end > resume) return ServerTrip::End;
    return std::nullopt;
  };
  const auto hook = [&cues, &trip, away, back, tripStepAt](std::size_t index) {
    // The trip's step before the network goes: asked for while the library still finds one.
    if (const auto step = trip ? tripStepAt(index) : std::nullopt) trip->request(*step, index);
    if (away && index == *away) {
      // Before this fix arrives: it and the ones after it find no network.
      Simulation::setNetworkReachable(false);
      cues.post(Cue::NetworkAway);
    }
    if (back && index == *back) cues.post(Cue::NetworkBack);
  };
  if (!Simulation::replayTrack(track, options.speedUp, hook, &error)) return setUpFailed(error);
  screen.say("replay: " + track.filename().string() + ", " + counted(total, "fix", "fixes") +
             " at " + std::to_string(static_cast<int>(std::lround(options.speedUp))) + "x");

  bool networkUp = true;
  const auto showProgress = [&] {
    if (trip) {
      for (const auto& line : trip->newAnswers()) screen.say(line);
    }
    screen.progress(progressLine(ledger.counts(), Simulation::fixesFed(), total, networkUp));
  };
  const auto networkAway = [&] {
    networkUp = false;
    screen.progress(progressLine(ledger.counts(), Simulation::fixesFed(), total, networkUp));
    // What was handed over before gets its acknowledgement first, so that the cut loses none
    // in flight (such a publish would be queued and sent again: a repeat, not a loss).
    waitUntil([&] { return ledger.counts().inFlight == 0; }, kQuietLimit);
    network.cut();
    screen.say("network: away at fix " + std::to_string(*away + 1));
  };
  const auto networkBack = [&] {
    // The observer stands for the backend's service: should the broker have gone away while
    // the network was, the network comes back once the observer follows again, so that the
    // check counts what the library delivers, not what the observer missed.
    if (!observer.waitUntilFollowing(kStepLimit)) {
      screen.say("observer: not following the broker; what it misses counts as lost");
    }
    if (!network.open()) screen.say("network: cannot listen again on its port");
    Simulation::setNetworkReachable(true);
    networkUp = true;
    screen.say(*back < total ? "network: back at fix " + std::to_string(*back + 1)
                             : std::string("network: back after the last fix"));
  };
  const auto carryOut = [&](Cue cue) {
    switch (cue) {
      case Cue::NetworkAway:
        networkAway();
        break;
      case Cue::NetworkBack:
        networkBack();
        break;
    }
    showProgress();
    screen.snapshot();
  };
  while (Simulation::isReplaying()) {
    if (const auto cue = cues.next(250ms)) carryOut(*cue);
    showProgress();
  }
  while (const auto cue = cues.next(0ms)) carryOut(*cue);
  if (!networkUp) networkBack();
  screen.say("replay: done");
  screen.snapshot();

  // The end: the trip's steps are answered, the queue drains, the broker acknowledges and
  // delivers.
  const bool tripAnswered = !trip || trip->waitForAnswers(kStepLimit);
  const bool settled =
      waitUntil([&] { return ledger.settled() && DeliveryMonitor::queuedLocationIds().empty(); },
                std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(options.settleLimit)),
                showProgress);
  showProgress();
  screen.finish();
  if (!settled) screen.say("the queue did not drain within the settle limit");
  if (!tripAnswered) screen.say("trip: a step was not answered in time");

  // The summary and the check.
  const auto counts = ledger.counts();
  const auto stillQueued = DeliveryMonitor::queuedLocationIds();
  const auto check = ledger.check(stillQueued);
  std::ostringstream summary;
  summary << "Summary\n"
          << row("fixes fed", Simulation::fixesFed()) << '\n'
          << row("positions accepted", counts.accepted) << '\n'
          << row("published live", counts.published) << '\n'
          << row("acknowledged live", counts.acknowledged) << '\n'
          << row("queued offline", counts.queued) << '\n'
          << row("replayed from the queue", counts.replayed) << '\n'
          << row("still queued", stillQueued.size()) << '\n'
          << row("delivered to the broker", counts.delivered) << '\n'
          << "Check: every accepted position reached the broker exactly once or is still queued: "
          << (check.passed() ? "passed" : "FAILED") << '\n'
          << row("delivered once", check.once) << '\n'
          << row("still queued, not delivered", check.stillQueued) << '\n'
          << row("delivered more than once", check.duplicates) << '\n'
          << row("lost", check.lost) << '\n'
          << row("delivered, never accepted", check.foreign);
  if (trip) {
    summary << "\nTrip " << trip->id() << " started, paused, resumed and ended on the backend: "
            << (trip->completed() ? "yes" : "NO");
  }
  screen.say(summary.str());

  // The route asked for and not written fails the run, whatever the check said.
  bool routeWritten = true;
  if (options.geojson) {
    std::string reason;
    routeWritten = writeWholeFile(
        *options.geojson, deliveredRoute(ledger.deliveries(), ledger.queuedIds()).dump(1) + "\n",
        O_CREAT | O_TRUNC, 0644, reason);
    screen.say(routeWritten ? "GeoJSON: " + options.geojson->string()
                            : "GeoJSON: cannot write " + options.geojson->string() + ": " + reason);
  }

  network.cut();
  backend.stop();
  return routeWritten && check.passed() && (!trip || trip->completed()) ? kCheckPassed
                                                                        : kCheckFailed;
}

}  // namespace tarvolin::demo
