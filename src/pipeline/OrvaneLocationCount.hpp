// The uploader of the location-count report.
#pragma once

#include <memory>

namespace tarvolin {

class OrvaneLocationCount {
 public:
  /// The one instance, made on first use.
  static OrvaneLocationCount& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneLocationCount> instance);

  OrvaneLocationCount() = default;
  virtual ~OrvaneLocationCount() = default;

  /// As getUpdateLocationCount, and only while the host is subscribed to its own positions.
  virtual void updateLocationCount();

  /// Uploads the count when the period is old enough, the network is up, publishing is off and
  /// no upload is in flight; otherwise does nothing. Reports nothing to its caller.
  virtual void getUpdateLocationCount();
};

}  // namespace tarvolin
