// The host's choice whether positions are kept for later while the network is unreachable
// (offline tracking). The rest of the library reads the stored setting "offlinetrackingenabled".
#pragma once

#include <atomic>
#include <memory>

namespace tarvolin {

class OrvaneSettings {
 public:
  /// The one instance, made on first use.
  static OrvaneSettings& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneSettings> instance);

  OrvaneSettings() = default;
  virtual ~OrvaneSettings() = default;

  /// Keeps and stores the choice, logs "Offline tracking setting changed to :  true" (or
  /// false), then has the coordinator apply it at once. Runs on the caller's thread.
  virtual void saveofflineTrackingOption(bool enabled);

  /// The last choice made in this process; true before any.
  bool offlineTracking() const { return offlineTracking_; }

 private:
  std::atomic<bool> offlineTracking_{true};
};

}  // namespace tarvolin
