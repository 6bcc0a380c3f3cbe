#include "platform/runtime/Process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/runtime/ProcessExit.hpp"
#include "support/BusyMainLoop.hpp"
#include "support/ExitedChild.hpp"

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

// A child forked while the main queue runs a task ends at once when it calls exit(): the stops
// its parent enrolled would wait for threads the child does not have. A stop the child enrolled
// itself, for library work it began after the fork, still runs.
TEST(ProcessExit, AForkedChildsExitRunsOnlyTheStopsItEnrolledItself) {
  const testing::BusyMainLoop loop;
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const auto say = [fd = said[1]](const char* who) {
    return [fd, who] {
      const ssize_t written = ::write(fd, who, 1);  // read by the parent
      (void)written;
    };
  };
  const ExitStopId parents = stopAtExit(ExitStage::StoreWrites, say("p"));

  const auto child =
      testing::exitInChild([&] { stopAtExit(ExitStage::Http, say("c")); }, std::chrono::seconds(5));
  ASSERT_TRUE(child.exited) << "the child did not end within 5 s of its exit()";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;

  withdrawExitStop(parents);
  ::close(said[1]);
  std::string stops;
  char stop = 0;
  while (::read(said[0], &stop, 1) == 1) stops += stop;
  ::close(said[0]);
  EXPECT_EQ(stops, "c");
}

}  // namespace
}  // namespace tarvolin::platform
