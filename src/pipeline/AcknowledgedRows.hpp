// Rows of the offline queue that the broker acknowledged, on their way out of the store file.
//
// A replayed row waits only a short time for its delete, never on the messaging client's thread.
// The rows are deleted together, by row id in one transaction, once kBatch of them have come or
// kDelay after the first of them came, whichever is sooner; at once when asked (the end of a
// replay's pass, a late acknowledgement); and at the library's exit, once the messaging clients
// have ended, so that a clean exit leaves in the store only rows whose publish was still in
// flight. The wait costs one timer on the main queue per batch and one task on the background
// queue per delete, nothing per row. A replayed row is reported Replayed to the host's delivery
// listener once its delete succeeded.
//
// A delete that fails (a full disk) leaves the rows stored and keeps them here, in memory, as
// owed: the replay leaves them out of every pass (leaveOut), so the broker does not get them again
// from this process. Their delete is tried again after the next delete of newer rows succeeded,
// at the end of each pass, and on its own kFirstRetry after the failure, then twice as long after
// each further failure up to kLongestRetry: a store that keeps refusing costs a transaction now
// and then, never a loop. A process that ends before may send them once more at its next start.
//
// Threads: every operation may be called from any thread; removeNow deletes on the caller's
// thread, one delete at a time. The store is never called with the lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/objectstore/ManagedObjectContext.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/ProcessExit.hpp"

namespace tarvolin {

class AcknowledgedRows : public std::enable_shared_from_this<AcknowledgedRows> {
 public:
  /// Rows deleted in one transaction at most while more are coming.
  static constexpr std::size_t kBatch = 64;
  /// The longest a row waits for its delete. At a replay's pace a batch fills within tens of
  /// milliseconds, so this bounds only a slow stream of acknowledgements, at four small
  /// transactions a second, and what a kill of the process sends again: the rows acknowledged
  /// within the last quarter second.
  static constexpr platform::Duration kDelay = std::chrono::milliseconds(250);
  static constexpr platform::Duration kFirstRetry = std::chrono::seconds(1);
  static constexpr platform::Duration kLongestRetry = std::chrono::seconds(60);

  /// For the rows of the queue whose failures are logged under `queueName`.
  AcknowledgedRows(std::shared_ptr<platform::ManagedObjectContext> context, std::string queueName);
  ~AcknowledgedRows();
  AcknowledgedRows(const AcknowledgedRows&) = delete;
  AcknowledgedRows& operator=(const AcknowledgedRows&) = delete;

  /// A replayed row the broker acknowledged: deleted with its batch, then reported Replayed.
  void add(std::int64_t pk, std::string locationId);
  /// Deletes the rows that hold the location id (a live publish queued once it was overdue) now,
  /// on the caller's thread; when that fails they are owed, as a failed batch is.
  void removeLocation(const std::string& locationId);
  /// Deletes every row held now, on the caller's thread: the newer rows first, then, if that
  /// succeeded or there were none, the owed ones.
  void removeNow();
  /// The same on the background queue (one task, however often asked before it runs).
  void removeSoon();

  /// Takes out of `rows` (read from the queue's table) those held here: acknowledged and not yet
  /// deleted. One lock for all of them.
  void leaveOut(std::vector<platform::StoredRow>& rows) const;
  /// The rows held, whether waiting for their batch or owed.
  std::size_t held() const;

 private:
  /// Deletes what is held now, one delete at a time; the replayed rows it deleted go to
  /// `replayed`. False when a delete failed, its rows then owed.
  bool deleteHeld(std::vector<std::string>& replayed);
  /// Deletes by row id in one transaction; false with the failure logged.
  bool deleteRows(const std::vector<std::int64_t>& pks) const;
  bool deleteLocation(const std::string& locationId) const;
  /// Arms the delay (`retry` false) or the retry after a failure, unless armed; enrols the
  /// exit's delete once. Called without the lock.
  void arm(bool retry);
  void enrolForExit();

  const std::shared_ptr<platform::ManagedObjectContext> context_;
  const std::string queueName_;

  std::mutex removing_;  // held through one delete, so that deletes run one at a time
  mutable std::mutex mutex_;
  // By row id, in row order: the location id to report.
  std::map<std::int64_t, std::string> fresh_;  // not tried yet
  std::map<std::int64_t, std::string> owed_;   // their delete failed
  std::unordered_set<std::string> owedLocations_;
  bool soonQueued_ = false;
  bool delayArmed_ = false;
  bool retryArmed_ = false;
  platform::Duration nextRetry_ = kFirstRetry;
  bool enrolled_ = false;
  platform::ExitStopId exitStop_ = 0;
};

}  // namespace tarvolin
