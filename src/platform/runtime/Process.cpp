#include "platform/runtime/Process.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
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
// The forks this process began, and those it came out of as the parent: while they differ, a
// fork is under way and may copy a descriptor that is not yet listed for its child to close.
std::atomic<unsigned> forksBegun{0};
std::atomic<unsigned> forksEnded{0};

// The descriptors a forked child closes (openKeptFromChildren), each with the identity of its
// file: a number closed and not yet unlisted may have passed to another file, which the child
// leaves open. Fixed and lock-free, so that the child's part of a fork can walk it.
struct KeptFromChildren {
  static constexpr int kFree = -1;
  static constexpr int kListing = -2;  // taken, its identity being written
  std::atomic<int> fd{kFree};
  std::atomic<dev_t> device{0};
  std::atomic<ino_t> inode{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<dev_t>::is_always_lock_free &&
              std::atomic<ino_t>::is_always_lock_free);
std::array<KeptFromChildren, kKeptFromChildren> keptFromChildren;

/// Lists the descriptor for children to close; false when the list is full.
bool list(int fd, const struct stat& file) {
  for (auto& slot : keptFromChildren) {
    int free = KeptFromChildren::kFree;
    if (!slot.fd.compare_exchange_strong(free, KeptFromChildren::kListing)) continue;
    slot.device.store(file.st_dev);
    slot.inode.store(file.st_ino);
    slot.fd.store(fd);
    return true;
  }
  return false;
}

void unlist(int fd, const struct stat& file) {
  for (auto& slot : keptFromChildren) {
    // Only its lister changes a listed slot: its identity stays while it holds the number.
    if (slot.fd.load() == fd && slot.device.load() == file.st_dev &&
        slot.inode.load() == file.st_ino) {
      slot.fd.store(KeptFromChildren::kFree);
      return;
    }
  }
}

/// The child's part of a fork: async-signal-safe calls only, on a copy of the list that no other
/// thread touches.
void closeKeptInChild() {
  for (auto& slot : keptFromChildren) {
    const int fd = slot.fd.load();
    struct stat file {};
    if (fd >= 0 && ::fstat(fd, &file) == 0 && file.st_dev == slot.device.load() &&
        file.st_ino == slot.inode.load()) {
      ::close(fd);
    }
    slot.fd.store(KeptFromChildren::kFree);
  }
}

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
  static const bool watching =
      ::pthread_atfork([] { forksBegun.fetch_add(1); }, [] { forksEnded.fetch_add(1); },
                       [] {
                         forks.fetch_add(1);
                         forksEnded.store(forksBegun.load());
                         closeKeptInChild();
                       }) == 0;
  (void)watching;
  return forks.load();
}

int openKeptFromChildren(const std::function<int()>& open) {
  forkGeneration();  // the watcher closes them from here on
  for (;;) {
    const unsigned ended = forksEnded.load();
    const int fd = open();
    struct stat file {};
    if (fd < 0 || ::fstat(fd, &file) != 0 || !list(fd, file)) return fd;
    // No fork under way since before the open: none copied it unlisted.
    if (forksBegun.load() == ended) return fd;
    // A child may have a copy that it keeps: it must never hold a lock, so this one goes.
    unlist(fd, file);
    ::close(fd);
  }
}

void closeKeptFromChildren(int fd) {
  struct stat file {};
  const bool known = ::fstat(fd, &file) == 0;
  ::close(fd);
  // Unlisted only once closed: a child forked before finds it open and closes it.
  if (known) unlist(fd, file);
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
