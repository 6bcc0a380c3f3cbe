// fork(2) for tests, once the library's own background thread has nothing in hand. A child forked
// while another thread holds the allocator's lock of a sanitizer build waits for it for ever at
// its first allocation: the C library's allocator guards against that across a fork, a
// sanitizer's does not.
#pragma once

#include <unistd.h>

#include "platform/storage/Files.hpp"

namespace tarvolin::testing {

/// Forks once the background syncer (which every new database file wakes) is idle.
inline pid_t quietFork() {
  platform::waitForBackgroundSyncs();
  return ::fork();
}

}  // namespace tarvolin::testing
