// The one place from which the library calls the host's delegate. It holds the delegate, decides
// whether a delivery happens, builds the record handed over, asks the delegate whether it
// implements each optional method, and does the bookkeeping of each delivered position
// (location counting, the trip-status push).
//
// Every operation runs on its caller's thread and calls the host synchronously there; none waits
// for anything or reports to its caller. The delegate is replaced on the host's thread while
// deliveries run on others: each delivery takes its own reference for the length of the call,
// so a replaced delegate lives until the calls already made to it have returned.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinDelegate.hpp"

namespace tarvolin {

class LocationDelegate {
 public:
  /// The one dispatcher, made on first use without a delegate; it lives until the process ends.
  static LocationDelegate& sharedInstance();
  virtual ~LocationDelegate() = default;

  /// The host's delegate, or empty.
  virtual std::shared_ptr<TarvolinDelegate> delegate() const;
  /// Replaces the delegate (also with empty), from Tarvolin's delegate property.
  virtual void setDelegate(std::shared_ptr<TarvolinDelegate> delegate);

  /// One accepted position and its activity code. While the host is subscribed to its own
  /// positions ("OrvaneLocationEventsSubscribe"), counts it when publishing is off and hands a
  /// TarvolinLocation to didUpdateLocation; then, whatever the subscription, asks the trip store
  /// to push the status of the subscribed trip, if any. An empty position pointer is ignored.
  virtual void updateLocation(const LocationPtr& location, const std::string& activity);
  /// A message of the events topic: the first element of its "events" list, when that is a list
  /// of objects, goes to didReceiveEvents. Further events of the message are not delivered.
  virtual void didReceiveEvents(const nlohmann::json& message);
  /// A message of another user's location topic, read whole, goes to didReceiveUserLocation;
  /// only a JSON object is a position.
  virtual void didReceiveUserLocation(const nlohmann::json& message);
  /// Hands the status to didReceiveTripStatus while a trip status is subscribed.
  virtual void didReceiveTripStatus(const TripStatusListener& status);
  /// Hands the error to onError.
  virtual void didFail(const TarvolinError& error);
  /// After a one-off current position: counts it when publishing is off and lets the uploader
  /// report the count if due. Does not touch the delegate.
  virtual void getCurrentLocation();

 protected:
  LocationDelegate() = default;

 private:
  mutable std::mutex mutex_;  // guards delegate_ only; never held while calling the host
  std::shared_ptr<TarvolinDelegate> delegate_;
};

}  // namespace tarvolin
