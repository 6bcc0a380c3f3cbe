// A second process, forked, that takes hold of something (a file it keeps open), says so, and
// lets go when told: for tests of what one process does while another holds a file.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "support/QuietFork.hpp"

namespace tarvolin::testing {

/// A second process that runs `hold` (with what it needs), says so, waits to be told to go on,
/// runs `then` and ends. The constructor returns once it said so. A test that ends before it
/// told it to go on (a failed assertion returns early) ends it and reaps it; one whose process
/// dies ends it too, as the pipe it waits on closes: no test leaves it behind, holding its file.
class OtherProcess {
 public:
  OtherProcess(const std::function<void()>& hold, const std::function<void()>& then) {
    int toParent[2], toChild[2];
    EXPECT_EQ(::pipe(toParent), 0);
    EXPECT_EQ(::pipe(toChild), 0);
    pid_ = quietFork();
    if (pid_ == 0) {
      // Only the parent's end may keep it waiting.
      ::close(toParent[0]);
      ::close(toChild[1]);
      char go = 0;
      hold();
      if (::write(toParent[1], "h", 1) != 1 || ::read(toChild[0], &go, 1) != 1) ::_exit(3);
      then();
      ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    fromChild_ = toParent[0];
    toChild_ = toChild[1];
    char held = 0;
    EXPECT_EQ(::read(fromChild_, &held, 1), 1);
  }
  ~OtherProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap();
    }
    letGo();
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  pid_t pid() const { return pid_; }

  /// Tells it to go on and waits for its end; true when it ended well.
  bool goOn() {
    const bool told = ::write(toChild_, "g", 1) == 1;
    const int status = reap();
    letGo();
    return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  /// Its wait status once it ended; -1 when it was not there to wait for.
  int reap() {
    if (pid_ <= 0) return -1;
    int status = -1;
    pid_t ended;
    while ((ended = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return ended > 0 ? status : -1;
  }
  void letGo() {
    if (fromChild_ >= 0) ::close(fromChild_);
    if (toChild_ >= 0) ::close(toChild_);
    fromChild_ = toChild_ = -1;
  }

  pid_t pid_ = -1;
  int fromChild_ = -1;
  int toChild_ = -1;
};

}  // namespace tarvolin::testing
