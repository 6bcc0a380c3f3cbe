/*
 * Keeps a mosquitto broker running on a keeper thread and starts it again, after growing pauses,
 * whenever it ends. start() stores the settings, launches keep(), and blocks until the first
 * launch reports success or failure through started_ and changed_. keep() waits for the process,
 * clears pid_, reaps it and, unless stop() has set stopping_, starts it again. stop() signals the
 * current pid under mutex_ and joins the keeper thread.
 */
#include "devserver/KeptBroker.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "peers/MosquittoProcess.hpp"

namespace tarvolin::devserver {

namespace {

using namespace std::chrono_literals;

// The longest pause between two attempts to start the broker again.
constexpr std::chrono::milliseconds kLongestPause = 2s;

// Describes a wait status: the signal number when a signal ended the process, otherwise its exit
// code.
std::string howItEnded(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

bool KeptBroker::start(Settings settings) {
  if (running()) return true;
  if (keeper_.joinable()) keeper_.join();  // of a start that failed
  {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    started_.reset();
    stopping_ = false;
  }
  keeper_ = std::thread([this] { keep(); });
  std::unique_lock lock(mutex_);
  // Blocks until keep() records the first launch. After a failed launch keep() returns at once, so
  // the join below finishes quickly.
  changed_.wait(lock, [this] { return started_.has_value(); });
  const bool started = *started_;
  lock.unlock();
  if (!started) keeper_.join();
  return started;
}

void KeptBroker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::kill(pid_, SIGCONT);  // a paused broker acts on the signal only once it runs again
    }
    changed_.notify_all();
  }
  if (keeper_.joinable()) keeper_.join();
}

pid_t KeptBroker::pid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

void KeptBroker::keep() {
  peers::MosquittoProcess process;
  const auto startOnce = [&] {
    return process.start(settings_.config, settings_.logFile, {settings_.port}, settings_.program);
  };
  const bool started = startOnce();
  {
    std::lock_guard lock(mutex_);
    started_ = started;
    if (started) pid_ = process.pid();
    changed_.notify_all();
  }
  if (!started) return;
  for (;;) {
    // Waits without reaping it: until the pid is let go here, stop() may still signal it.
    siginfo_t ended{};
    // Retries only when a signal interrupts the wait. WNOWAIT leaves the process unreaped, so its
    // pid cannot be reused while stop() might still signal it.
    while (::waitid(P_PID, static_cast<id_t>(process.pid()), &ended, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    {
      std::lock_guard lock(mutex_);
      // Cleared before reaping, so stop() never signals a pid that the system could give to
      // another process.
      pid_ = -1;
    }
    const pid_t was = process.pid();
    const int status = process.wait();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (log_) {
      log_("broker: mosquitto " + std::to_string(was) + " ended (" + howItEnded(status) +
           "); starting it again");
    }
    if (settings_.persistenceFile && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      std::error_code ignored;
      std::filesystem::remove(*settings_.persistenceFile, ignored);
    }
    std::chrono::milliseconds pause = 0ms;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, pause, [this] { return stopping_; })) return;
      }
      if (startOnce()) break;
      // Successive pauses are 0, 100, 200, 400, 800 and 1600 ms, then they stay at the 2000 ms
      // cap.
      pause = std::min(std::max(pause * 2, std::chrono::milliseconds(100)), kLongestPause);
    }
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) pid_ = process.pid();
    }
    if (!running()) {
      process.stop();  // asked to stop while it started
      return;
    }
    if (log_) {
      log_("broker: mosquitto " + std::to_string(process.pid()) +
           " on 127.0.0.1:" + std::to_string(settings_.port) + " again");
    }
  }
}

}  // namespace tarvolin::devserver
