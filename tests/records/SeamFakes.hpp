// Fakes of the services the dispatcher calls, each writing its calls into one journal shared
// with the host delegate, so a test sees the order of all calls. Installed for the length of a
// test by DispatcherFakes.
#pragma once

#include <memory>
#include <string>

#include "pipeline/LocationUpdateStatus.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "support/Journal.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::testing {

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
