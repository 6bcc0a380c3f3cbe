// The host's delegate: how the library tells the host what it did not ask for at that moment
// (its own positions, server events, other users' positions, a subscribed trip's progress),
// and the failures and refusals no handler receives. The host hands one to Tarvolin's delegate
// property, which keeps it alive.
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
// - onError: the thread of the failure or refusal: the host's own call (initialize,
//   startTracking, a server trip's start, subscribe), the HTTP client's queue (a token
//   exchange), or the messaging client's delivery thread (a start or subscription that waited
//   for the account's settings).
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

  /// A failure or refusal no handler receives; the same message is printed to the console.
  /// - Start-up: KX500 "Network error" when initialize finds no network and holds no SDK token;
  ///   a refused token exchange (at start-up or a renewal): the backend's code and message, or
  ///   KX500 "Server error" for a reply without a token.
  /// - A refused start of tracking (also one that waited for the account's settings, and a
  ///   server trip's own): KX402 "User not created"; KX408 "Location services error or
  ///   permissions not granted"; KX402 "Offline Tracking Disabled " (no network, offline
  ///   tracking off); KX402 "Location Tracking not enabled" (the account's settings).
  /// - A refused subscription the host asked for (also one that waited for the account's
  ///   settings): KX500 "Network error"; KX402 "Data not found" (an empty user id), "Listener
  ///   not enabled", "Pub/Sub feature not enabled" (the account's settings) or "Id can not be
  ///   used in a topic".
  virtual bool implementsOnError() const { return false; }
  virtual void onError(const TarvolinError& /*error*/) {}
};

}  // namespace tarvolin
