#include "platform/runtime/Dispatch.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace tarvolin::platform {

namespace {
using SteadyPoint = std::chrono::steady_clock::time_point;
}

struct ThreadMainLoop::State {
  struct Timer {
    Task task;
    Duration interval{};  // zero for a one-shot timer
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  // Due time and a sequence number keep timers of the same due time in scheduling order.
  std::map<std::pair<SteadyPoint, TimerId>, TimerId> schedule;
  std::map<TimerId, Timer> timers;
  TimerId nextId = 1;
  bool started = false;
  bool stopping = false;
  std::thread::id loopThread;
  std::thread thread;

  void ensureStarted() {  // mutex held
    if (started) return;
    started = true;
    thread = std::thread([this] { run(); });
  }

  void run() {
    std::unique_lock lock(mutex);
    loopThread = std::this_thread::get_id();
    while (!stopping) {
      if (!tasks.empty()) {
        Task task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (!schedule.empty()) {
        auto first = schedule.begin();
        const auto due = first->first.first;
        if (due <= std::chrono::steady_clock::now()) {
          const TimerId id = first->second;
          schedule.erase(first);
          auto found = timers.find(id);
          if (found == timers.end()) continue;
          Task task = found->second.task;
          if (found->second.interval > Duration::zero()) {
            schedule.emplace(std::pair{due + found->second.interval, nextId++}, id);
          } else {
            timers.erase(found);
          }
          lock.unlock();
          task();
          lock.lock();
          continue;
        }
        wake.wait_until(lock, due);
        continue;
      }
      wake.wait(lock);
    }
  }

  TimerId addTimer(Duration delay, Duration interval, Task task) {
    std::lock_guard lock(mutex);
    ensureStarted();
    const TimerId id = nextId++;
    timers.emplace(id, Timer{std::move(task), interval});
    schedule.emplace(std::pair{std::chrono::steady_clock::now() + delay, nextId++}, id);
    wake.notify_one();
    return id;
  }
};

ThreadMainLoop::ThreadMainLoop() : state_(std::make_shared<State>()) {}

ThreadMainLoop::~ThreadMainLoop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
  }
  if (state_->thread.joinable()) {
    if (state_->thread.get_id() == std::this_thread::get_id()) {
      state_->thread.detach();
    } else {
      state_->thread.join();
    }
  }
}

void ThreadMainLoop::async(Task task) {
  std::lock_guard lock(state_->mutex);
  state_->ensureStarted();
  state_->tasks.push_back(std::move(task));
  state_->wake.notify_one();
}

TimerId ThreadMainLoop::asyncAfter(Duration delay, Task task) {
  return state_->addTimer(delay < Duration::zero() ? Duration::zero() : delay, Duration::zero(),
                          std::move(task));
}

void ThreadMainLoop::sync(Task task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

bool ThreadMainLoop::isCurrent() const {
  std::lock_guard lock(state_->mutex);
  return state_->started && state_->loopThread == std::this_thread::get_id();
}

TimerId ThreadMainLoop::scheduleRepeating(Duration interval, Task task) {
  if (interval <= Duration::zero()) return 0;
  return state_->addTimer(interval, interval, std::move(task));
}

void ThreadMainLoop::cancel(TimerId id) {
  std::lock_guard lock(state_->mutex);
  state_->timers.erase(id);  // its schedule entry is skipped when it falls due
}

struct ThreadPoolQueue::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  std::vector<std::thread> workers;
  unsigned size = 2;
  bool stopping = false;

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !tasks.empty(); });
      if (stopping) return;
      Task task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
};

ThreadPoolQueue::ThreadPoolQueue(unsigned threads) : state_(std::make_shared<State>()) {
  state_->size = threads == 0 ? 1 : threads;
}

ThreadPoolQueue::~ThreadPoolQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
  }
  for (auto& worker : state_->workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else if (worker.joinable()) {
      worker.join();
    }
  }
}

void ThreadPoolQueue::async(Task task) {
  std::lock_guard lock(state_->mutex);
  if (state_->workers.empty()) {
    for (unsigned i = 0; i < state_->size; ++i) {
      state_->workers.emplace_back([state = state_.get()] { state->work(); });
    }
  }
  state_->tasks.push_back(std::move(task));
  state_->wake.notify_one();
}

}  // namespace tarvolin::platform
