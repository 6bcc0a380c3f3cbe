#include "platform/runtime/Process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace tarvolin::platform {
namespace {

TEST(Process, RandomNumbersAndTheIdentifierStayRightAcrossBatchesAndAFork) {
  // More than one batch of numbers.
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 1000; ++i) seen.insert(randomUInt32());
  EXPECT_GT(seen.size(), 990u);

  // A forked child never hands out what its parent still holds.
  EXPECT_EQ(processIdentifier(), static_cast<std::uint32_t>(::getpid()));
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const std::uint32_t drawn = randomUInt32();
    const bool sent = ::write(pipe[1], &drawn, sizeof drawn) == sizeof drawn;
    // The child's own identifier, not the one its parent kept.
    ::_exit(sent && processIdentifier() == static_cast<std::uint32_t>(::getpid()) ? 0 : 1);
  }
  const std::uint32_t parentDraws = randomUInt32();
  std::uint32_t childDrew = 0;
  EXPECT_EQ(::read(pipe[0], &childDrew, sizeof childDrew), static_cast<ssize_t>(sizeof childDrew));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(childDrew, parentDraws);
  ::close(pipe[0]);
  ::close(pipe[1]);
}

}  // namespace
}  // namespace tarvolin::platform
