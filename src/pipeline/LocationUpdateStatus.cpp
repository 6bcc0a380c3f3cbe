/*
 * Keeps the location-count books in the settings store under one process-wide mutex. addData
 * counts a position, resetData rolls the period over to what was counted in flight, and
 * releaseInFlightMark drops the in-flight state. Every entry point goes through withBooks, which
 * on the process's first use also clears an in-flight mark left by an earlier process.
 */
#include "pipeline/LocationUpdateStatus.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

namespace {

platform::Date now() {
  return platform::Environment::current().clock()->now();
}

// The books' lock, and whether the process used the books yet.
struct Books {
  std::mutex mutex;
  bool started = false;
};

Books& books() {
  // Never destroyed, so a thread still counting during exit does not lock a destroyed mutex.
  static auto* books = new Books();  // used from any thread until exit
  return *books;
}

void clearInFlight() {
  SharedUtil::removeKey(kLocationCountUpdating);
  SharedUtil::removeKey(KLocationCountSDKTemp);
  SharedUtil::removeKey(KLocationCountStartedDateTemp);
}

}  // namespace

LocationUpdateStatus& LocationUpdateStatus::shared() {
  return ReplaceableInstance<LocationUpdateStatus>::process().get();
}

void LocationUpdateStatus::restartForTesting() {
  auto& state = books();
  std::lock_guard lock(state.mutex);
  state.started = false;
}

void LocationUpdateStatus::setSharedForTesting(std::shared_ptr<LocationUpdateStatus> replacement) {
  ReplaceableInstance<LocationUpdateStatus>::process().replace(std::move(replacement));
}

void LocationUpdateStatus::withBooks(const std::function<void()>& work) {
  auto& state = books();
  std::lock_guard lock(state.mutex);
  if (!state.started) {
    state.started = true;
    // A mark still set at first use was left by an earlier process, whose report reply cannot
    // reach this one. Clearing it also drops the in-flight counter and start, which would
    // otherwise keep growing alongside the main count.
    if (SharedUtil::getDefaultBoolean(kLocationCountUpdating)) clearInFlight();
  }
  work();
}

void LocationUpdateStatus::releaseInFlightMark() {
  withBooks(clearInFlight);
}

void LocationUpdateStatus::addData() {
  withBooks([] {
    // The start is stamped before the increment, so a period begins with its first position: with
    // a count of 0 the start becomes now and the count becomes 1.
    if (SharedUtil::getDefaultInteger(KLocationCountSDK) == 0) {
      SharedUtil::setDefaultDate(now(), KLocationCountStartedDate);
    }
    if (SharedUtil::getDefaultBoolean(kLocationCountUpdating) &&
        SharedUtil::getDefaultInteger(KLocationCountSDKTemp) == 0) {
      SharedUtil::setDefaultDate(now(), KLocationCountStartedDateTemp);
    }
    incrementLocationCount();
  });
}

void LocationUpdateStatus::resetData() {
  withBooks([] {
    // Read before the removals below erase them. Example: 10 counted in total with 3 of them
    // during the flight leaves a main count of 3, starting at the in-flight start.
    const auto inFlightStart = SharedUtil::getDefaultDate(KLocationCountStartedDateTemp);
    const auto inFlightCount = SharedUtil::getDefaultInteger(KLocationCountSDKTemp);
    SharedUtil::removeKey(KLocationCountStartedDate);
    SharedUtil::removeKey(KLocationCountSDK);
    SharedUtil::removeKey(kLocationCountUpdating);
    SharedUtil::setDefaultDate(inFlightStart, KLocationCountStartedDate);
    SharedUtil::setDefaultInteger(inFlightCount, KLocationCountSDK);
    SharedUtil::removeKey(KLocationCountStartedDateTemp);
    SharedUtil::removeKey(KLocationCountSDKTemp);
  });
}

void incrementLocationCount() {
  // Straight onto the suite, without the typed writers' flush.
  auto suite = SharedUtil::userDefaultValue();
  if (!suite) return;
  suite->set(KLocationCountSDK, SharedUtil::getDefaultInteger(KLocationCountSDK) + 1);
  if (SharedUtil::getDefaultBoolean(kLocationCountUpdating)) {
    suite->set(KLocationCountSDKTemp, SharedUtil::getDefaultInteger(KLocationCountSDKTemp) + 1);
  }
}

}  // namespace tarvolin
