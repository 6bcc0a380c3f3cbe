/*
 * Gathers, under one mutex, the count of accepted positions, a Fate per location id built from the
 * listener's steps and the observer's deliveries, and every delivery in arrival order. counts,
 * settled and check all derive from these fates. step and delivered create a fate the first time
 * they see an id, so a delivery for an id no step named leaves a fate with only its delivery count
 * set, which check counts as foreign.
 */
#include "demo/DeliveryLedger.hpp"

namespace tarvolin::demo {

void DeliveryLedger::accepted() {
  std::lock_guard lock(mutex_);
  ++accepted_;
}

void DeliveryLedger::step(DeliveryStep step, const std::string& locationId) {
  std::lock_guard lock(mutex_);
  // operator[] makes a default Fate for a new id; since the steps are flags, reporting the same
  // step twice changes nothing.
  Fate& fate = fates_[locationId];
  switch (step) {
    case DeliveryStep::Published:
      fate.published = true;
      break;
    case DeliveryStep::Acknowledged:
      fate.acknowledged = true;
      break;
    case DeliveryStep::Queued:
      fate.queued = true;
      break;
    case DeliveryStep::Replayed:
      fate.replayed = true;
      break;
  }
}

void DeliveryLedger::delivered(Delivered position) {
  std::lock_guard lock(mutex_);
  ++fates_[position.locationId].delivered;
  deliveries_.push_back(std::move(position));
}

DeliveryLedger::Counts DeliveryLedger::counts() const {
  std::lock_guard lock(mutex_);
  Counts counts;
  counts.accepted = accepted_;
  counts.delivered = deliveries_.size();
  for (const auto& [id, fate] : fates_) {
    counts.published += fate.published;
    counts.acknowledged += fate.acknowledged;
    counts.queued += fate.queued;
    counts.replayed += fate.replayed;
    // A position queued and then replayed counts in queued and replayed but not here.
    counts.queuedNow += fate.queued && !fate.replayed;
    // For example, a position published, then queued when the link went down, is no longer in
    // flight even though it was never acknowledged.
    counts.inFlight += fate.published && !fate.acknowledged && !fate.queued;
  }
  return counts;
}

bool DeliveryLedger::settled() const {
  {
    std::lock_guard lock(mutex_);
    std::size_t onTheirWay = 0;
    for (const auto& [id, fate] : fates_) {
      // An acknowledged or replayed position the observer has not seen yet keeps the run
      // unsettled.
      if ((fate.acknowledged || fate.replayed) && fate.delivered == 0) return false;
      onTheirWay += fate.published || fate.queued;
    }
    // An accepted position is handed to the link or the queue a moment after the delegate got it.
    if (accepted_ > onTheirWay) return false;
  }
  // counts() takes mutex_ itself, so it runs only after the scoped lock above is released; the two
  // readings may see different states.
  const Counts now = counts();
  return now.queuedNow == 0 && now.inFlight == 0;
}

std::vector<DeliveryLedger::Delivered> DeliveryLedger::deliveries() const {
  std::lock_guard lock(mutex_);
  return deliveries_;
}

std::unordered_set<std::string> DeliveryLedger::queuedIds() const {
  std::lock_guard lock(mutex_);
  std::unordered_set<std::string> ids;
  for (const auto& [id, fate] : fates_) {
    if (fate.queued) ids.insert(id);
  }
  return ids;
}

DeliveryLedger::Check DeliveryLedger::check(const std::vector<std::string>& stillQueued) const {
  // The set is built before the lock is taken, keeping the locked part short.
  const std::unordered_set<std::string> queued(stillQueued.begin(), stillQueued.end());
  std::lock_guard lock(mutex_);
  Check check;
  std::size_t identified = 0;
  for (const auto& [id, fate] : fates_) {
    if (!fate.published && !fate.queued) {
      check.foreign += fate.delivered > 0;
      continue;
    }
    ++identified;
    const bool inQueue = queued.contains(id);
    if (fate.delivered == 0) {
      ++(inQueue ? check.stillQueued : check.lost);
    } else if (fate.delivered == 1 && !inQueue) {
      ++check.once;
    } else {
      ++check.duplicates;
    }
  }
  // An accepted position that never got an id never went towards the broker.
  if (accepted_ > identified) check.lost += accepted_ - identified;
  return check;
}

}  // namespace tarvolin::demo
