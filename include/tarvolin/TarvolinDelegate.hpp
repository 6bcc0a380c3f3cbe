// The host's delegate: how the library tells the host what it did not ask for at that moment
// (its own positions, server events, other users' positions, a subscribed trip's progress,
// errors at start-up). The host hands one to Tarvolin's delegate property, which keeps it alive.
//
// didUpdateLocation is required. The other four are optional: a host implements one by
// overriding both the method and its implements...() query, the query returning true. The
// library asks the query before each call of an optional method and, when it answers false,
// neither builds the record nor calls the method.
//
// Every method runs synchronously on the thread of the event that caused it, never switched:
// - didUpdateLocation and didReceiveTripStatus: the thread on which the location service
//   reports positions (the main queue);
// - didReceiveEvents and didReceiveUserLocation: the messaging client's delivery threads;
// - onError: the host's thread during initialisation, or the HTTP client's queue.
// They may therefore run at the same time on different threads. The records are the host's to
// keep; the library reads none of them after the call.
#pragma once

#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinEvents.hpp"
#include "tarvolin/TarvolinLocation.hpp"
#include "tarvolin/TarvolinLocationReceived.hpp"
#include "tarvolin/TripStatusListener.hpp"

namespace tarvolin {

class TarvolinDelegate {
 public:
  virtual ~TarvolinDelegate() = default;

  /// Each position gathered while the host is subscribed to its own positions.
  virtual void didUpdateLocation(const TarvolinLocation& location) = 0;

  /// The first event of each message on the user's events topic.
  virtual bool implementsDidReceiveEvents() const { return false; }
  virtual void didReceiveEvents(const TarvolinEvents& /*events*/) {}

  /// Each position of another user the host subscribed to.
  virtual bool implementsDidReceiveUserLocation() const { return false; }
  virtual void didReceiveUserLocation(const TarvolinLocationReceived& /*location*/) {}

  /// The progress of the subscribed trip after each position, while that trip runs.
  virtual bool implementsDidReceiveTripStatus() const { return false; }
  virtual void didReceiveTripStatus(const TripStatusListener& /*status*/) {}

  /// A failure nobody else can be told of: no network at start-up, or a refused SDK token.
  virtual bool implementsOnError() const { return false; }
  virtual void onError(const TarvolinError& /*error*/) {}
};

}  // namespace tarvolin
