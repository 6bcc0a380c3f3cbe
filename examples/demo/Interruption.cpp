#include "demo/Interruption.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace tarvolin::demo::interruption {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a backend may take to stop before it is killed.
constexpr auto kStopLimit = 5s;

struct Registered {
  std::mutex mutex;
  fs::path folder;
  bool keep = false;
  pid_t backend = -1;
  Screen* screen = nullptr;
};

Registered& registered() {
  // Never destroyed: the waiting thread may use it while the process exits.
  static auto* state = new Registered();
  return *state;
}

sigset_t endingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// SIGTERM, then SIGKILL when it does not end in time. The run's own wait may have collected it
// already: then there is nothing left to wait for.
void stopProcess(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// The library's threads may still add files while the folder goes: a few passes.
bool removeFolder(const fs::path& folder) {
  for (int pass = 0; pass < 5; ++pass) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (!fs::exists(folder, error)) return true;
  }
  return false;
}

[[noreturn]] void endRun(int signal) {
  auto& state = registered();
  std::lock_guard lock(state.mutex);
  std::string line =
      std::string("tarvolin-demo: interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM");
  if (state.backend > 0) {
    stopProcess(state.backend);
    line += "; the backend stopped";
  }
  if (!state.folder.empty()) {
    if (state.keep) {
      line += "; the run's folder kept: " + state.folder.string();
    } else if (removeFolder(state.folder)) {
      line += "; the run's folder removed: " + state.folder.string();
    } else {
      line +=
          "; the run's folder could not be removed, and holds secrets: " + state.folder.string();
    }
  }
  if (state.screen) {
    state.screen->finish();
    state.screen->say(line);
  } else {
    std::cout << line << std::endl;
  }
  ::_exit(128 + signal);
}

}  // namespace

void watch() {
  const sigset_t signals = endingSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    endRun(signal);
  }).detach();
}

void setRunFolder(const fs::path& folder, bool keep) {
  auto& state = registered();
  std::lock_guard lock(state.mutex);
  state.folder = folder;
  state.keep = keep;
}

void setBackend(pid_t pid) {
  auto& state = registered();
  std::lock_guard lock(state.mutex);
  state.backend = pid;
}

void setScreen(Screen* screen) {
  auto& state = registered();
  std::lock_guard lock(state.mutex);
  state.screen = screen;
}

}  // namespace tarvolin::demo::interruption
