// A forked child that ends through exit(), as the child of a host that forks without exec may:
// its exit handlers run, the library's among them. The parent waits for its end a bounded time,
// then kills it, so that a child hanging in its exit fails the test instead of holding it up.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tarvolin::testing {

struct ExitedChild {
  /// It reached its exit() and ended within the limit after it; otherwise it was killed.
  bool exited = false;
  int status = -1;  // its wait status
};

/// Runs `work` in a forked child, which then calls exit(0).
ExitedChild exitInChild(const std::function<void()>& work, std::chrono::milliseconds limit);

/// Writes the text to `fd` in one write, so that what a forked child says reaches its parent
/// whole, among what its other threads say.
void say(int fd, std::string_view text);
/// What was written to the pipe whose read end is `fd` until no writer was left: for what a
/// child that ended said. The caller closes its own write end first.
std::string readToEnd(int fd);

}  // namespace tarvolin::testing
