// What the running process asks of the system about itself: its identifier, fresh random
// numbers and whether it is a forked copy. All are safe from any thread.
#pragma once

#include <cstdint>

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

}  // namespace tarvolin::platform
