// Where an offline trip stands on its way to the backend.
#pragma once

namespace tarvolin {

struct SyncStatus {
  SyncStatus() = delete;

  /// A new offline trip, not yet asked to synchronise.
  static constexpr char not_synced[] = "not_synced";
  /// Asked for while the device had no network; waits for it.
  static constexpr char sync_initiated[] = "sync_initiated";
  /// A request has been started; a failed one leaves the trip here.
  static constexpr char sync_in_progress[] = "sync_in_progress";
};

}  // namespace tarvolin
