// What the demo learns about its positions from the three places that see them: the library's
// delegate (each accepted position), its delivery listener (published, acknowledged, queued and
// replayed, by location id) and the observer on the broker (each position delivered, by location
// id). From that it tells how far the run is and whether every accepted position reached the
// broker exactly once or is still queued. Safe from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvolin/DeliveryMonitor.hpp"

namespace tarvolin::demo {

class DeliveryLedger {
 public:
  /// One position as the broker delivered it.
  struct Delivered {
    std::string locationId;
    double latitude = 0.0;
    double longitude = 0.0;
    std::string recordedAt;
  };

  struct Counts {
    std::size_t accepted = 0;      // positions the delegate got
    std::size_t published = 0;     // handed to the link as they were taken
    std::size_t acknowledged = 0;  // of those, acknowledged by the broker
    std::size_t queued = 0;        // stored in the offline queue
    std::size_t replayed = 0;      // of those, acknowledged from the queue
    std::size_t queuedNow = 0;     // queued and not replayed yet
    std::size_t inFlight = 0;      // published, neither acknowledged nor queued yet
    std::size_t delivered = 0;     // positions the broker delivered, repeats included
  };

  /// Each accepted position, by location id, sorted into what became of it.
  struct Check {
    std::size_t once = 0;         // delivered once and no longer queued
    std::size_t stillQueued = 0;  // never delivered, still in the queue
    std::size_t duplicates = 0;   // delivered more than once, or once and still queued
    std::size_t lost = 0;         // never delivered and no longer queued, or without an id
    std::size_t foreign = 0;      // delivered, but never accepted here
    bool passed() const { return duplicates == 0 && lost == 0 && foreign == 0; }
  };

  void accepted();
  void step(DeliveryStep step, const std::string& locationId);
  void delivered(Delivered position);

  Counts counts() const;
  /// True once nothing is on its way any more: every accepted position was published or queued,
  /// nothing is in flight or queued, and every position the broker acknowledged has reached the
  /// observer.
  bool settled() const;
  /// The positions the broker delivered, in the order they arrived.
  std::vector<Delivered> deliveries() const;
  /// The location ids of every position that went into the offline queue.
  std::unordered_set<std::string> queuedIds() const;
  /// The check, given the location ids the offline queue still holds.
  Check check(const std::vector<std::string>& stillQueued) const;

 private:
  struct Fate {
    bool published = false;
    bool acknowledged = false;
    bool queued = false;
    bool replayed = false;
    std::size_t delivered = 0;
  };

  mutable std::mutex mutex_;
  std::size_t accepted_ = 0;
  std::unordered_map<std::string, Fate> fates_;
  std::vector<Delivered> deliveries_;
};

}  // namespace tarvolin::demo
