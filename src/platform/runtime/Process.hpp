// What the running process asks of the system about itself: its identifier, fresh random
// numbers, whether it is a forked copy, and descriptors its forked children do not keep. All are
// safe from any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace tarvolin::platform {

/// The process identifier; asked of the system once per thread, and again in a forked child.
std::uint32_t processIdentifier();

/// A uniformly distributed 32-bit number from the system's cryptographic random source; never
/// fails and never blocks once the system has been seeded. Drawn in batches per thread (a forked
/// child draws anew), so most calls make no system call: meant for identifiers, not for keys.
std::uint32_t randomUInt32();

/// How many forks lie between this process and the one that first asked: 0 there, one more in
/// each forked child. The process's one fork watcher counts them; its part of a fork allocates
/// nothing. Ask once before the forks that matter (the first call starts the watching).
unsigned forkGeneration();

/// Opens a descriptor through `open` (which answers it, or -1) that no forked child keeps: each
/// child closes it as it starts, before anything else runs in it (the fork watcher's part, which
/// allocates nothing and takes no lock). For a description whose flock locks must stay with this
/// process: a child's copy would hold them for as long as the child lives, however long after
/// this process let go. Should a fork copy it before it is listed for children to close, it is
/// closed and opened again. At most kKeptFromChildren such descriptors are open at once; beyond
/// that, a child keeps its copy.
int openKeptFromChildren(const std::function<int()>& open);
inline constexpr int kKeptFromChildren = 64;
/// Closes a descriptor that openKeptFromChildren opened.
void closeKeptFromChildren(int fd);

/// A process-wide object and its twin for a forked child, both made before any fork and kept for
/// good: a child must not wait for what its parent's threads held at the fork, nor allocate at
/// the fork, so it tells itself apart by its fork generation and uses the twin.
template <typename T>
struct ForkTwins {
  T* own;
  T* inChild;
  unsigned generation = forkGeneration();  // of the process that made them

  /// The one of this process; `forked` tells whether that is the child's twin.
  T& current(bool* forked = nullptr) const {
    const bool child = forkGeneration() != generation;
    if (forked) *forked = child;
    return child ? *inChild : *own;
  }
};

}  // namespace tarvolin::platform
