#include "platform/runtime/ProcessExit.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/network/CryptoLibrary.hpp"
#include "platform/runtime/Process.hpp"

namespace tarvolin::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Never reused, also across a fork: a child's copy of an object its parent made never withdraws
// a stop the child enrolled itself.
std::atomic<ExitStopId> nextId{1};
// Whether runStops is among the exit handlers; a forked child inherits both. Written under the
// lock of this process's Stops.
bool handlerRegistered = false;

struct Stops {
  using Entries = std::map<ExitStopId, std::pair<ExitStage, std::function<void()>>>;

  std::mutex mutex;
  Entries enrolled;
  // The fork generation of the process whose stops these are. A forked child finds its parent's
  // here (a copy, or none): they end threads the child does not have, waiting for what those
  // held at the fork, and write to the parent's files through the parent's connections. The
  // child runs none of them; its first enrolment drops them.
  std::atomic<unsigned> owner{forkGeneration()};
  // The exit's deadline in steady-clock ticks; zero until the exit starts. Read by every stop's
  // waits under locks of their own: an atomic, so that they never take our lock under theirs.
  std::atomic<SteadyClock::rep> deadline{0};

  bool ownedHere() const { return owner.load() == forkGeneration(); }
};

// The stops of the process that made them, and a forked child's own: the child must not wait
// for a lock its parent's threads held at the fork. Never destroyed: enrolments may come from
// threads that run while the process exits.
Stops& stops() {
  static const ForkTwins<Stops> twins{new Stops(), new Stops()};
  return twins.current();
}

void run(const std::function<void()>& stop) noexcept {
  try {
    stop();
  } catch (...) {
    // A stop that failed leaves its work running; the others still stop theirs.
  }
}

// Stage by stage; work started while the stops run (by a task that was under way) is stopped
// in a further round.
void runStops() {
  auto& all = stops();
  if (!all.ownedHere()) return;  // a forked child that enrolled nothing of its own
  all.deadline = (SteadyClock::now() + kExitWaitLimit).time_since_epoch().count();
  for (;;) {
    std::vector<std::tuple<ExitStage, ExitStopId, std::function<void()>>> due;
    {
      std::lock_guard lock(all.mutex);
      for (auto& [id, entry] : all.enrolled) {
        due.emplace_back(entry.first, id, std::move(entry.second));
      }
      all.enrolled.clear();
    }
    if (due.empty()) return;
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
      return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    for (const auto& entry : due) run(std::get<2>(entry));
  }
}

}  // namespace

ExitStopId stopAtExit(ExitStage stage, std::function<void()> stop) {
  auto& all = stops();
  Stops::Entries inherited;  // goes after the lock
  std::lock_guard lock(all.mutex);
  if (!all.ownedHere()) {
    inherited.swap(all.enrolled);
    all.owner = forkGeneration();
  }
  if (!handlerRegistered) {
    // Ours comes after the crypto library's exit handler, and so runs before it.
    initialiseCryptoLibrary();
    handlerRegistered = std::atexit(runStops) == 0;
  }
  const ExitStopId id = nextId++;
  all.enrolled.emplace(id, std::pair(stage, std::move(stop)));
  return id;
}

void withdrawExitStop(ExitStopId id) {
  std::function<void()> withdrawn;  // destroyed outside the lock
  auto& all = stops();
  if (!all.ownedHere()) return;  // enrolled by the parent of this forked child
  std::lock_guard lock(all.mutex);
  auto found = all.enrolled.find(id);
  if (found == all.enrolled.end()) return;
  withdrawn = std::move(found->second.second);
  all.enrolled.erase(found);
}

bool exitBegun() {
  return stops().deadline.load(std::memory_order_relaxed) != 0;
}

SteadyClock::time_point exitWaitDeadline() {
  const SteadyClock::rep deadline = stops().deadline;
  if (deadline != 0) return SteadyClock::time_point(SteadyClock::duration(deadline));
  return SteadyClock::now() + kExitWaitLimit;
}

void endThreadForExit(std::thread& thread, std::unique_lock<std::mutex>& lock,
                      std::condition_variable& changed, const std::function<bool()>& ended) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
    return;
  }
  if (!changed.wait_until(lock, exitWaitDeadline(), ended)) {
    thread.detach();
    return;
  }
  std::thread finished = std::move(thread);
  lock.unlock();
  finished.join();
  lock.lock();
}

bool runForExit(std::function<void()> work) {
  if (SteadyClock::now() >= exitWaitDeadline()) return false;
  // Shared with the thread, which may outlive this frame when it is left behind.
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  auto progress = std::make_shared<Progress>();
  std::thread thread([progress, work = std::move(work)] {
    work();
    std::lock_guard lock(progress->mutex);
    progress->ended = true;
    progress->changed.notify_all();
  });
  std::unique_lock lock(progress->mutex);
  endThreadForExit(thread, lock, progress->changed, [&] { return progress->ended; });
  return progress->ended;
}

}  // namespace tarvolin::platform
