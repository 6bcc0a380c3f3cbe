#include "support/ExitedChild.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "support/QuietFork.hpp"

namespace {

std::atomic<bool> childExiting{false};

}  // namespace

// A child forked from a process with threads has their memory but not their stacks, which held
// the only references to some of it: LeakSanitizer's check at the child's exit would call that
// leaked.
extern "C" int __lsan_is_turned_off() {
  return childExiting ? 1 : 0;
}

namespace tarvolin::testing {

ExitedChild exitInChild(const std::function<void()>& work, std::chrono::milliseconds limit) {
  int exiting[2];
  if (::pipe(exiting) != 0) return {};
  const pid_t child = quietFork();
  if (child < 0) {
    ::close(exiting[0]);
    ::close(exiting[1]);
    return {};
  }
  if (child == 0) {
    ::close(exiting[0]);
    if (work) work();
    childExiting = true;
    if (::write(exiting[1], "x", 1) != 1) ::_exit(3);
    std::exit(0);
  }
  ::close(exiting[1]);
  ExitedChild outcome;
  char said = 0;
  const bool reachedExit = ::read(exiting[0], &said, 1) == 1;
  ::close(exiting[0]);
  // Readable once the child ended (glibc declares no C++ name for the call).
  const int ends = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd end{ends, POLLIN, 0};
  const bool ended = ends >= 0 && ::poll(&end, 1, static_cast<int>(limit.count())) == 1;
  outcome.exited = ended && reachedExit;
  if (ends >= 0) ::close(ends);
  if (!ended) ::kill(child, SIGKILL);
  ::waitpid(child, &outcome.status, 0);
  return outcome;
}

void say(int fd, std::string_view text) {
  const ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;  // what reaches the parent is checked there
}

std::string readToEnd(int fd) {
  std::string said;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return said;
    said.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tarvolin::testing
