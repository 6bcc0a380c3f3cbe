/*
 * Records each delegate call in its own list under one mutex, counts it, and then passes the
 * method's name to the journal. The lock is released before the journal runs, so a journal can
 * call the getters without blocking on it. The getters return copies taken under the lock.
 */
#include "support/RecordingDelegate.hpp"

namespace tarvolin::testing {

RecordingDelegate::RecordingDelegate(Implements implements,
                                     std::function<void(const std::string&)> journal)
    : implements_(implements), journal_(std::move(journal)) {}

// The location is stored before record counts the call, so a journal entry appears only after the
// location is readable.
void RecordingDelegate::didUpdateLocation(const TarvolinLocation& location) {
  {
    std::lock_guard lock(mutex_);
    locations_.push_back(location);
  }
  record("didUpdateLocation");
}

// The events are recorded even when the delegate reports that it does not implement this method;
// implements_ changes only the answer to the implements query.
void RecordingDelegate::didReceiveEvents(const TarvolinEvents& events) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(events);
  }
  record("didReceiveEvents");
}

void RecordingDelegate::didReceiveUserLocation(const TarvolinLocationReceived& location) {
  {
    std::lock_guard lock(mutex_);
    userLocations_.push_back(location);
  }
  record("didReceiveUserLocation");
}

void RecordingDelegate::didReceiveTripStatus(const TripStatusListener& status) {
  {
    std::lock_guard lock(mutex_);
    tripStatuses_.push_back(status);
  }
  record("didReceiveTripStatus");
}

void RecordingDelegate::onError(const TarvolinError& error) {
  {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
  }
  record("onError");
}

// The count and the lists are updated under separate locks, so a reader in between can see a
// stored record that is not yet counted.
void RecordingDelegate::record(const char* method) {
  {
    std::lock_guard lock(mutex_);
    ++calls_;
  }
  if (journal_) journal_(method);
}

std::vector<TarvolinLocation> RecordingDelegate::locations() const {
  std::lock_guard lock(mutex_);
  return locations_;
}

std::vector<TarvolinEvents> RecordingDelegate::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<TarvolinLocationReceived> RecordingDelegate::userLocations() const {
  std::lock_guard lock(mutex_);
  return userLocations_;
}

std::vector<TripStatusListener> RecordingDelegate::tripStatuses() const {
  std::lock_guard lock(mutex_);
  return tripStatuses_;
}

std::vector<TarvolinError> RecordingDelegate::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::size_t RecordingDelegate::callCount() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace tarvolin::testing
