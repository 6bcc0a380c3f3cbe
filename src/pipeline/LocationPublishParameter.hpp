// Turns the host's publishing options into the settings that the location messages read: one
// flag per field under "LocationPublish<field>", and the meta-data under
// "LocationPublishMeta_data". The coordinator runs, in order: resetPublish(); the mode flags
// "LocationPublishSave" and "LocationPublishOnly"; "LocationPublisher" true; then publishSave or
// publishOnly with the host's record. Each write reaches the settings file before the next;
// the group is not atomic, so a message built meanwhile may see old and new options mixed.
// Runs on the caller's thread.
#pragma once

#include <optional>

#include "tarvolin/TarvolinPublish.hpp"

namespace tarvolin {

class LocationPublishParameter {
 public:
  static LocationPublishParameter& sharedInstance();

  /// Stores the flag false under "LocationPublishMeta_data" (a flag, not an empty dictionary)
  /// and false under each of the 28 field flags. The mode flags and "LocationPublisher" stay.
  void resetPublish();

  /// Publish-and-save: copies the meta-data (below), then stores true for each of airplane_mode,
  /// battery_saver, device_model, device_manufacturer and os_version that the record sets. The
  /// other flags of the record are not looked at.
  void publishSave(const std::optional<TarvolinPublish>& publish = std::nullopt);

  /// Publish-only: copies the meta-data (below), then stores true for each of the 28 flags that
  /// the record sets.
  void publishOnly(const std::optional<TarvolinPublish>& publish = std::nullopt);

  // Both copies store the record's meta-data only when it is a dictionary with at least one
  // member left after dropping what JSON text cannot carry; otherwise the key keeps what it
  // holds. Flags that are false are not written: they keep the false of the reset.

 private:
  LocationPublishParameter() = default;
};

}  // namespace tarvolin
