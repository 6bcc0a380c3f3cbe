// A forked child that does some work and is killed the moment it has reported it done, so that
// nothing after the work (no destructor, no exit handler) gets a chance to write.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "support/QuietFork.hpp"

namespace tarvolin::testing {

struct KilledChild {
  std::string reported;  // what the child reported done
  bool killed = false;   // it ended by SIGKILL, as it does once it reported
};

/// Runs `work` in a child. When it returns a report the child sends it and kills itself; when it
/// returns none the child just exits.
inline KilledChild killedRightAfter(const std::function<std::optional<std::string>()>& work) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = quietFork();
  if (child < 0) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    return {};
  }
  if (child == 0) {
    ::close(pipe[0]);
    const auto reported = work();
    if (reported && ::write(pipe[1], reported->data(), reported->size()) ==
                        static_cast<ssize_t>(reported->size())) {
      ::kill(::getpid(), SIGKILL);
    }
    ::_exit(3);
  }
  ::close(pipe[1]);
  KilledChild outcome;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) {
    outcome.reported.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  outcome.killed =
      ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  return outcome;
}

}  // namespace tarvolin::testing
