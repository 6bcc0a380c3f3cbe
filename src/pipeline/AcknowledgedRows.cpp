/*
 * Batches the deletes of acknowledged offline-queue rows. add collects row ids in fresh_; a full
 * batch queues removeNow on the background queue through removeSoon, otherwise arm starts the
 * main-queue delay timer, whose expiry calls removeSoon as well. removeNow runs deleteHeld under
 * removing_, reports what it deleted and, on failure, arms the backed-off retry. mutex_ guards the
 * maps and flags and is released before every store call.
 */
#include "pipeline/AcknowledgedRows.hpp"

#include <algorithm>
#include <utility>

#include "pipeline/DeliveryReport.hpp"
#include "pipeline/MqttLocationData.hpp"
#include "pipeline/QueueStorage.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

namespace {

// Only the row ids are copied, in ascending order, so the snapshot is taken under the lock and
// deleted without it.
std::vector<std::int64_t> keysOf(const std::map<std::int64_t, std::string>& rows) {
  std::vector<std::int64_t> pks;
  pks.reserve(rows.size());
  for (const auto& [pk, id] : rows) pks.push_back(pk);
  return pks;
}

}  // namespace

AcknowledgedRows::AcknowledgedRows(std::shared_ptr<platform::ManagedObjectContext> context,
                                   std::string queueName)
    : context_(std::move(context)), queueName_(std::move(queueName)) {}

AcknowledgedRows::~AcknowledgedRows() {
  platform::withdrawExitStop(exitStop_);
}

void AcknowledgedRows::add(std::int64_t pk, std::string locationId) {
  bool full = false;
  bool delay = false;
  {
    std::lock_guard lock(mutex_);
    // A pk in owed_ stays only there: entering it in fresh_ too would report it Replayed once from
    // each map.
    if (owed_.contains(pk)) return;  // acknowledged once more: it is owed already
    fresh_.insert_or_assign(pk, std::move(locationId));
    // Example: with kBatch 64, the 64th distinct row triggers removeSoon unless one is already
    // queued; rows 1 to 63 only make sure the 250 ms delay timer is armed.
    full = fresh_.size() >= kBatch && !soonQueued_;
    delay = !full && !delayArmed_;
  }
  if (full) removeSoon();
  if (delay) arm(false);
}

void AcknowledgedRows::removeLocation(const std::string& locationId) {
  std::lock_guard removing(removing_);
  if (deleteLocation(locationId)) return;
  {
    std::lock_guard lock(mutex_);
    // Kept as owed so that leaveOut hides this location's rows from the replay until a retry
    // deletes them.
    owedLocations_.insert(locationId);
  }
  arm(true);
}

void AcknowledgedRows::removeSoon() {
  {
    std::lock_guard lock(mutex_);
    // Collapses repeated requests into one background task; deleteHeld clears the flag when it
    // takes its snapshot, so requests after that queue another.
    if (soonQueued_) return;
    soonQueued_ = true;
  }
  platform::Environment::current().backgroundQueue()->async(
      [self = shared_from_this()] { self->removeNow(); });
}

void AcknowledgedRows::removeNow() {
  std::vector<std::string> replayed;
  const bool failed = !deleteHeld(replayed);
  // Told outside the delete's lock: a listener may even end the process, whose exit deletes too.
  for (const auto& locationId : replayed) {
    DeliveryReport::report(DeliveryStep::Replayed, locationId);
  }
  // A failure of newer rows, owed rows or any location arms the retry.
  if (failed) arm(true);
}

bool AcknowledgedRows::deleteHeld(std::vector<std::string>& replayed) {
  std::lock_guard removing(removing_);
  std::vector<std::int64_t> fresh;
  std::vector<std::int64_t> owed;
  std::vector<std::string> owedLocations;
  {
    std::lock_guard lock(mutex_);
    soonQueued_ = false;
    fresh = keysOf(fresh_);
    owed = keysOf(owed_);
    owedLocations.assign(owedLocations_.begin(), owedLocations_.end());
  }
  if (fresh.empty() && owed.empty() && owedLocations.empty()) return true;

  // The newer rows alone first: while the store refuses, that is the one failed transaction, and
  // the owed rows, however many, are tried again once the store took a delete.
  const bool freshGone = fresh.empty() || deleteRows(fresh);
  bool owedGone = false;
  std::vector<std::string> locationsGone;
  if (freshGone) {
    owedGone = owed.empty() || deleteRows(owed);
    for (const auto& locationId : owedLocations) {
      if (deleteLocation(locationId)) locationsGone.push_back(locationId);
    }
  }
  const bool failed = !owedGone || locationsGone.size() != owedLocations.size();

  std::lock_guard lock(mutex_);
  // Only the snapshot's ids are taken out, so rows added during the delete stay in fresh_ for the
  // next round.
  for (const auto pk : fresh) {
    auto row = fresh_.extract(pk);
    if (row.empty()) continue;
    if (freshGone) {
      replayed.push_back(std::move(row.mapped()));
    } else {
      // A failed batch moves into owed_ whole, keeping its location ids for the report after a
      // later successful delete.
      owed_.insert(std::move(row));
    }
  }
  if (owedGone) {
    for (const auto pk : owed) {
      auto row = owed_.extract(pk);
      if (!row.empty()) replayed.push_back(std::move(row.mapped()));
    }
  }
  for (const auto& locationId : locationsGone) owedLocations_.erase(locationId);
  // A full success resets the retry wait to kFirstRetry; a failure keeps the doubled value that
  // arm already set.
  if (!failed) nextRetry_ = kFirstRetry;
  return !failed;
}

void AcknowledgedRows::leaveOut(std::vector<platform::StoredRow>& rows) const {
  std::lock_guard lock(mutex_);
  if (fresh_.empty() && owed_.empty() && owedLocations_.empty()) return;
  std::erase_if(rows, [&](const platform::StoredRow& row) {
    // Rows are matched by pk first; the location-id test runs only when owed locations exist and
    // the row has that column.
    if (fresh_.contains(row.pk) || owed_.contains(row.pk)) return true;
    if (owedLocations_.empty() || row.values.size() <= MqttLocationColumn::location_id) {
      return false;
    }
    const auto* id = row.values[MqttLocationColumn::location_id].text();
    return id && *id && owedLocations_.contains(**id);
  });
}

std::size_t AcknowledgedRows::held() const {
  std::lock_guard lock(mutex_);
  return fresh_.size() + owed_.size() + owedLocations_.size();
}

bool AcknowledgedRows::deleteRows(const std::vector<std::int64_t>& pks) const {
  const platform::EntityDescription* entity = nullptr;
  auto error = QueueStorage::entity(*context_, MqttLocationData::entityName, entity);
  if (!error) {
    platform::ChangeSet changes;
    changes.deletes.reserve(pks.size());
    // All pks go into one change set, so a single save carries the whole batch.
    for (const auto pk : pks) changes.deletes.push_back({entity, pk});
    platform::SaveOutcome outcome;
    error = context_->persistentStoreCoordinator()->save(changes, outcome);
  }
  if (!error) return true;
  QueueStorage::logFailure(queueName_, "remove sent locations", *error);
  return false;
}

bool AcknowledgedRows::deleteLocation(const std::string& locationId) const {
  const platform::EntityDescription* entity = nullptr;
  auto error = QueueStorage::entity(*context_, MqttLocationData::entityName, entity);
  if (!error) {
    error = context_->persistentStoreCoordinator()->batchDelete(
        *entity, platform::StoreCondition{"location_id", platform::AttributeValue(locationId)});
  }
  if (!error) return true;
  QueueStorage::logFailure(queueName_, "remove sent locations", *error);
  return false;
}

void AcknowledgedRows::arm(bool retry) {
  platform::Duration wait{};
  {
    std::lock_guard lock(mutex_);
    bool& armed = retry ? retryArmed_ : delayArmed_;
    if (armed) return;
    armed = true;
    wait = retry ? nextRetry_ : kDelay;
    // Example: successive retries wait 1 s, 2 s, 4 s and so on, doubling at each arm until capped
    // at 60 s; deleteHeld resets the wait to 1 s on success.
    if (retry) nextRetry_ = std::min(2 * nextRetry_, kLongestRetry);
  }
  enrolForExit();
  // The weak pointer lets the timer fire after the object is gone without effect; the flag is
  // cleared before removeSoon so that a failure in that delete can arm again.
  platform::Environment::current().mainQueue()->asyncAfter(wait, [weak = weak_from_this(), retry] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      (retry ? self->retryArmed_ : self->delayArmed_) = false;
    }
    self->removeSoon();
  });
}

void AcknowledgedRows::enrolForExit() {
  {
    std::lock_guard lock(mutex_);
    if (enrolled_) return;
    enrolled_ = true;
  }
  // What the broker acknowledged before the exit leaves the store with it; the messaging
  // clients have ended by then, so no acknowledgement comes after this.
  const auto id = platform::stopAtExit(platform::ExitStage::StoreWrites, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->held() == 0) return;
    // Capturing self strongly keeps the object alive until the exit's removeNow ends.
    platform::runForExit([self] { self->removeNow(); });
  });
  std::lock_guard lock(mutex_);
  exitStop_ = id;
}

}  // namespace tarvolin
