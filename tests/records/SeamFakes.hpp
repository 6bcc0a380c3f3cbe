// Fakes of the services the dispatcher calls, each writing its calls into one journal shared
// with the host delegate, so a test sees the order of all calls. Installed for the length of a
// test by DispatcherFakes.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/LocationUpdateStatus.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::testing {

class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::size_t count(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeLocationUpdateStatus final : public LocationUpdateStatus {
 public:
  explicit FakeLocationUpdateStatus(std::shared_ptr<Journal> journal)
      : journal_(std::move(journal)) {}
  void addData() override { journal_->add("addData"); }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeOrvaneLocationCount final : public OrvaneLocationCount {
 public:
  explicit FakeOrvaneLocationCount(std::shared_ptr<Journal> journal)
      : journal_(std::move(journal)) {}
  void getUpdateLocationCount() override { journal_->add("getUpdateLocationCount"); }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeTripStorageManager final : public TripStorageManager {
 public:
  explicit FakeTripStorageManager(std::shared_ptr<Journal> journal)
      : journal_(std::move(journal)) {}
  void sendTripStatusIfOngoing(const std::string& tripId) override {
    journal_->add("sendTripStatusIfOngoing " + tripId);
  }

 private:
  std::shared_ptr<Journal> journal_;
};

/// Installs the three fakes over one journal; puts the library's own back when destroyed.
class DispatcherFakes {
 public:
  DispatcherFakes() : journal(std::make_shared<Journal>()) {
    LocationUpdateStatus::setSharedForTesting(std::make_shared<FakeLocationUpdateStatus>(journal));
    OrvaneLocationCount::setSharedForTesting(std::make_shared<FakeOrvaneLocationCount>(journal));
    TripStorageManager::setSharedForTesting(std::make_shared<FakeTripStorageManager>(journal));
  }
  ~DispatcherFakes() {
    LocationUpdateStatus::setSharedForTesting(nullptr);
    OrvaneLocationCount::setSharedForTesting(nullptr);
    TripStorageManager::setSharedForTesting(nullptr);
  }
  DispatcherFakes(const DispatcherFakes&) = delete;
  DispatcherFakes& operator=(const DispatcherFakes&) = delete;

  const std::shared_ptr<Journal> journal;
};

}  // namespace tarvolin::testing
