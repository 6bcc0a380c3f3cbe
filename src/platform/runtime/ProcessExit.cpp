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

namespace tarvolin::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Stops {
  std::mutex mutex;
  std::map<ExitStopId, std::pair<ExitStage, std::function<void()>>> enrolled;
  ExitStopId nextId = 1;
  bool handlerRegistered = false;
  // The exit's deadline in steady-clock ticks; zero until the exit starts. Read by every stop's
  // waits under locks of their own: an atomic, so that they never take our lock under theirs.
  std::atomic<SteadyClock::rep> deadline{0};
};

Stops& stops() {
  // Never destroyed: enrolments may come from threads that run while the process exits.
  static auto* all = new Stops();
  return *all;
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
  std::lock_guard lock(all.mutex);
  if (!all.handlerRegistered) {
    // Ours comes after the crypto library's exit handler, and so runs before it.
    initialiseCryptoLibrary();
    all.handlerRegistered = std::atexit(runStops) == 0;
  }
  const ExitStopId id = all.nextId++;
  all.enrolled.emplace(id, std::pair(stage, std::move(stop)));
  return id;
}

void withdrawExitStop(ExitStopId id) {
  std::function<void()> withdrawn;  // destroyed outside the lock
  auto& all = stops();
  std::lock_guard lock(all.mutex);
  auto found = all.enrolled.find(id);
  if (found == all.enrolled.end()) return;
  withdrawn = std::move(found->second.second);
  all.enrolled.erase(found);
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
