// What the running process asks of the system about itself: its identifier and fresh random
// numbers. Both are safe from any thread.
#pragma once

#include <cstdint>

namespace tarvolin::platform {

/// The process identifier; asked of the system once per thread, and again in a forked child.
std::uint32_t processIdentifier();

/// A uniformly distributed 32-bit number from the system's cryptographic random source; never
/// fails and never blocks once the system has been seeded. Drawn in batches per thread (a forked
/// child draws anew), so most calls make no system call: meant for identifiers, not for keys.
std::uint32_t randomUInt32();

}  // namespace tarvolin::platform
