// Copies a user reply of the server into the persisted state, and keeps the tracking mode the
// host chose. Safe from any thread; the values of one reply are not written as one transaction.
#pragma once

#include "platform/storage/Value.hpp"
#include "tarvolin/TarvolinTrackingMode.hpp"

namespace tarvolin {

class SaveUtilis {
 public:
  SaveUtilis() = delete;

  /// Takes the reply's "data" dictionary (nothing happens without one) and assigns, in order:
  /// user_id, app_id (texts); geofence_events, location_events, nearby_events, trips_events,
  /// location_listener, event_listener (flags: only true or false count); account_id,
  /// project_id (texts). A missing or mistyped value leaves the stored one as it was, except
  /// that account_id and project_id then store empty text.
  static void saveUserDetails(const platform::Value::Dictionary& reply);

  /// Stores the mode's number under "TrackingOption".
  static void saveTrackingOptions(TarvolinTrackingMode mode);
  /// The stored mode; passive for nothing stored or a number outside 0 to 3.
  static TarvolinTrackingMode getTrackingOptions();
};

}  // namespace tarvolin
