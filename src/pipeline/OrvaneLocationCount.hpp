// The uploader of the location-count report: once the counting period is at least four minutes
// old, the next position or network change reports the count to the server.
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

  /// Reports the count when, tested in this order, publishing is off, the period is old
  /// enough, the network is up, no report is in flight and the host is subscribed to its own
  /// positions ("OrvaneLocationEventsSubscribe"); otherwise does nothing. The report is marked
  /// in flight and its count read in one step before it is sent; a repeat after a token
  /// renewal sends that same count. Only the reply "location count recorded successfully." rolls
  /// the period over; any other outcome releases the mark, keeping the count. Reports nothing
  /// to its caller; the reply is handled on the HTTP client's thread.
  virtual void updateLocationCount();
  /// The same without the subscription test.
  virtual void getUpdateLocationCount();

 private:
  void reportIfDue(bool requireSubscription);
};

}  // namespace tarvolin
