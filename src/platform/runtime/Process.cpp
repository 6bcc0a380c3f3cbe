#include "platform/runtime/Process.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace tarvolin::platform {

namespace {

// Bumped in a forked child, so that it never hands out the numbers its parent still holds, nor
// uses what its parent's threads kept (forkGeneration).
std::atomic<unsigned> forks{0};

// Numbers drawn from the system in one call and handed out one at a time: every position takes
// several (its id, its exit region's identifier), and a system call each would cost more than
// the rest of the id.
struct RandomWords {
  std::array<std::uint32_t, 64> words{};
  std::size_t next = 64;
  unsigned fork = 0;

  void refill() {
    auto* bytes = reinterpret_cast<unsigned char*>(words.data());
    std::size_t filled = 0;
    while (filled < sizeof words) {
      const ssize_t got = ::getrandom(bytes + filled, sizeof words - filled, 0);
      if (got > 0) {
        filled += static_cast<std::size_t>(got);
      } else if (got < 0 && errno != EINTR) {
        break;
      }
    }
    // Without getrandom(2), glibc's own source (which cannot fail) fills the rest.
    for (std::size_t i = filled / sizeof(std::uint32_t); i < words.size(); ++i) {
      words[i] = ::arc4random();
    }
    next = 0;
  }
};

}  // namespace

unsigned forkGeneration() {
  static const bool watching = ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }) == 0;
  (void)watching;
  return forks.load();
}

std::uint32_t processIdentifier() {
  // Asked for every position's id: a system call each time would cost more than the id.
  thread_local struct {
    unsigned fork = ~0u;
    std::uint32_t pid = 0;
  } known;
  const unsigned fork = forkGeneration();
  if (known.fork != fork) {
    known.pid = static_cast<std::uint32_t>(::getpid());
    known.fork = fork;
  }
  return known.pid;
}

std::uint32_t randomUInt32() {
  thread_local RandomWords random;
  const unsigned fork = forkGeneration();
  if (random.next == random.words.size() || random.fork != fork) {
    random.refill();
    random.fork = fork;
  }
  return random.words[random.next++];
}

}  // namespace tarvolin::platform
