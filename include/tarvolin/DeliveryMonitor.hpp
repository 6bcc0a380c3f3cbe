// What becomes of the own positions the library sends to the backend, for a host that shows or
// checks it. Each position is known by its location id, the one its message carries: the id
// stays the same from the first publish through the offline queue to its replay, so a repeat is
// recognisable.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvolin {

/// One step of a position on its way to the broker.
enum class DeliveryStep {
  /// Handed to the broker link as soon as it was taken.
  Published,
  /// The broker acknowledged a position published as soon as it was taken.
  Acknowledged,
  /// Stored in the offline queue: no network, no link, or a publish the broker never
  /// acknowledged.
  Queued,
  /// The broker acknowledged the publish of a queued position, which has left the queue.
  Replayed,
};

class DeliveryMonitor {
 public:
  DeliveryMonitor() = delete;

  /// Hears each step on the thread where it happens (the main queue, the messaging client's
  /// thread or the background queue), possibly on several at once; it must return quickly and
  /// never wait for the library.
  using Listener = std::function<void(DeliveryStep step, const std::string& locationId)>;

  /// Replaces the listener (empty removes it). A step under way may still reach the earlier one.
  static void setListener(Listener listener);

  /// The location ids of the positions in the offline queue now, oldest first; empty when the
  /// store cannot be read. It reads the ids from the store, on the caller's thread: meant for a
  /// look now and then, not per position.
  static std::vector<std::string> queuedLocationIds();
};

}  // namespace tarvolin
