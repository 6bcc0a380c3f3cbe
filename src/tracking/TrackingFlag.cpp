#include "tracking/TrackingFlag.hpp"

#include <atomic>
#include <mutex>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"

namespace tarvolin::TrackingFlag {

namespace {

std::mutex& mutex() {
  // Never destroyed: a tracker on a library thread may still hear a grant while the process
  // exits.
  static auto* guard = new std::mutex();
  return *guard;
}

// Constant-initialised and trivially destroyed: no order of destruction to mind.
std::atomic<std::uint64_t> stopCount{0};

}  // namespace

std::uint64_t stops() {
  return stopCount.load();
}

void stop() {
  std::lock_guard lock(mutex());
  ++stopCount;
  SharedUtil::setDefaultBoolean(false, kIsLocationTracking);
}

void grant(std::uint64_t stopsAtStart) {
  std::lock_guard lock(mutex());
  if (stopCount.load() == stopsAtStart) SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
}

void grantWhereNeverTracked() {
  std::lock_guard lock(mutex());
  const auto suite = SharedUtil::userDefaultValue();
  if (suite && !suite->value(kIsLocationTracking)) {
    SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  }
}

}  // namespace tarvolin::TrackingFlag
