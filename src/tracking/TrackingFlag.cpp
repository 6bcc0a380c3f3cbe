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

// Off, and not by a refusal: by a stop, or by an earlier version that did not say why.
bool offByStop(const platform::DefaultsSuite::Stored& stored) {
  const auto flag = [&](const char* key) {
    const auto value = stored(key);
    return value ? value->flag() : std::nullopt;
  };
  return stored(kIsLocationTracking) && flag(kIsLocationTracking) != true &&
         flag(kLocationTrackingOffByRefusal) != true;
}

// Whether the flag is not off by a stop, among the values stored when it is written: a suite
// that could not read its file yet checks again once it has.
bool notOffByStop(const platform::DefaultsSuite::Stored& stored) {
  return !offByStop(stored);
}

}  // namespace

std::uint64_t stops() {
  return stopCount.load();
}

void stop() {
  std::lock_guard lock(mutex());
  ++stopCount;
  // The refusal's word goes first: a stop cut short between the two never leaves it on a stop's
  // off.
  SharedUtil::removeKey(kLocationTrackingOffByRefusal);
  SharedUtil::setDefaultBoolean(false, kIsLocationTracking);
}

void refuse() {
  std::lock_guard lock(mutex());
  if (const auto suite = SharedUtil::userDefaultValue()) {
    suite->setValuesWhere({{kIsLocationTracking, false}, {kLocationTrackingOffByRefusal, true}},
                          notOffByStop);
  }
}

void grant(std::uint64_t stopsAtStart) {
  std::lock_guard lock(mutex());
  if (stopCount.load() == stopsAtStart) SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
}

void grantUnlessStopped() {
  std::lock_guard lock(mutex());
  if (const auto suite = SharedUtil::userDefaultValue()) {
    suite->setValuesWhere({{kIsLocationTracking, true}}, notOffByStop);
  }
}

}  // namespace tarvolin::TrackingFlag
