// A second process, forked, that takes hold of something (a file it keeps open), says so, and
// lets go when told: for tests of what one process does while another holds a file.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/QuietFork.hpp"

namespace tarvolin::testing {

/// A second process that runs `hold` (with what it needs), says so, waits to be told to go on,
/// runs `then` and ends. The constructor returns once it said so.
class OtherProcess {
 public:
  OtherProcess(const std::function<void()>& hold, const std::function<void()>& then) {
    int toParent[2], toChild[2];
    EXPECT_EQ(::pipe(toParent), 0);
    EXPECT_EQ(::pipe(toChild), 0);
    pid_ = quietFork();
    if (pid_ == 0) {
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
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;

  /// Tells it to go on and waits for its end; true when it ended well.
  bool goOn() {
    const bool told = ::write(toChild_, "g", 1) == 1;
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, 0) == pid_;
    ::close(fromChild_);
    ::close(toChild_);
    return told && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
  int toChild_ = -1;
};

}  // namespace tarvolin::testing
