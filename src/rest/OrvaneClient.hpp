// The REST operations of the library: the SDK token, users, features, trips and locations.
//
// Every operation builds its request on the caller's thread and returns at once. Its handler (any
// may be empty) runs later, exactly once, on the HTTP session's thread, also for a request that
// cannot be built; so do the delegate's onError and every effect of a reply, except the trip
// progress of `trip`, which is recorded on the main queue while the reply waits for it.
//
// The reply rule of every operation but the token exchange, applied to the reply's own "code":
// - 200 or 201: success; the operation's effects, then its handler. A success that lacks what
//   the operation needs (noted at each operation) stores nothing and reports KX500 "Server
//   error".
// - 401: the SDK token is renewed with the stored publishable key and the same operation is sent
//   again, built anew (new token, settings read again). A renewal that fails reports the 401
//   reply. One call renews at most kMostRenewals times; the next 401 is reported.
// - anything else, "code" absent included: the refused-reply error, TarvolinError(the reply's
//   "error"."ErrorCode", its top-level "msg"), with KX500 and "Server error" standing in for a
//   missing code or message.
// - no reply: KX500 "Network error"; a body that is not a JSON object: KX500 "Server error"; a
//   request that cannot be built: KX402 "Invalid request"; one that an argument makes too large
//   to send: KX402 APIClient::ERROR_REQUEST_TOO_LARGE. Ids go into paths and queries
//   percent-encoded; one that names no path segment ("", ".", "..") cannot be built.
// - a reply or renewal that arrives after a logout succeeded in between changes nothing and
//   reports KX402 "User not created" (the user the call was made for is gone).
// Handlers that take a result get no result with an error, except where noted. Neither the SDK
// token nor the Authorization field is ever logged or printed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rest/APIClient.hpp"
#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinCreateTrip.hpp"
#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinGetTrip.hpp"
#include "tarvolin/TarvolinHandlers.hpp"
#include "tarvolin/TarvolinTrip.hpp"
#include "tarvolin/TarvolinTripSummary.hpp"
#include "tarvolin/TarvolinUser.hpp"

namespace tarvolin {

class OrvaneClient {
 public:
  /// The one client, made on first use.
  static OrvaneClient& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneClient> instance);

  OrvaneClient() = default;
  virtual ~OrvaneClient() = default;

  /// Token renewals one call may go through before its next 401 reply is reported.
  static constexpr int kMostRenewals = 3;
  /// The start of the message of a logout whose wipe left data on the device (with "KX500");
  /// what remains follows ("the settings", "the secure items", "the local store").
  static constexpr char ERROR_LOGOUT_WIPE[] = "Logged out, but the device still holds ";

  using TokenCompletion = std::function<void(bool stored)>;

  // The SDK token.

  /// Exchanges the publishable key for an SDK token: POST {"publish_key", "bundle_id"} without
  /// Authorization. Only code 200 with a token stores the token (through the coordinator, which
  /// puts the start values an initialisation owes in place first), then completes true. Any
  /// other reply (a 200 without a token, or with one no request header could carry, as KX500
  /// "Server error") goes to the delegate's onError and its message to the console, then
  /// completes false; no reply completes false only.
  virtual void oAuthTokenGeneration(const std::string& publishKey, TokenCompletion completion);

  // Users and features.

  /// Creates a user with the device's values and the description. Success: the reply's user
  /// details and "TarvolinUserId" are stored, the MQTT link is asked to connect, then the user
  /// is handed over. Needs "data" with a "user_id".
  virtual void createUser(const std::string& description, UserHandler completion = {});
  /// Fetches a user (blanks removed from the whole lookup path); on success it becomes the
  /// library's user as createUser does. Needs "data" with a "user_id".
  virtual void getUser(const std::string& userId, UserHandler completion = {});
  /// Sends the description with the device's values; success prints "Success". Reports nothing.
  virtual void setUserDescription(const std::string& description);
  /// Logs the stored user out. Success, in order: the REST session ended, the logout wipe,
  /// tracking stopped, the MQTT link disconnected, then the handler with the reply's message.
  /// The logout is carried out whole even when the wipe leaves data on the device; the handler
  /// then also gets KX500 naming what remains (ERROR_LOGOUT_WIPE). A refusal or failure changes
  /// nothing.
  virtual void logoutUser(MessageHandler completion = {});
  /// Sends `dict` unchanged as the user update; success stores the reply's user details and
  /// hands the user over. Needs "data".
  virtual void toggleEvents(const JsonDictionary& dict, UserHandler completion = {});
  /// Reads the stored user's switches; stores nothing. Needs "data".
  virtual void getEventsStatus(UserHandler completion = {});
  /// Reports an opened push campaign; every outcome is ignored.
  virtual void notificationOpenedHandler(const std::string& cid);
  /// Uploads the push device token; only a success sets "SetDeviceToken". Reports nothing.
  virtual void setDeviceToken(const std::string& deviceToken);

  // Trips and locations.

  /// The stored user's active trips; a success without a list of trip objects gives none.
  virtual void activeTrip(TripsHandler completion = {});
  /// Sends a trip action (the body of AppUtilis::tripParameter) taken at `location`. Success
  /// records the trip's progress on the main queue ("start" creates it as "ongoing";
  /// "trip_pause", "trip_resume" and "end" set "paused", "ongoing" and "end") and, once it is
  /// recorded, hands over the reply's message on the HTTP client's thread; no thread waits
  /// for the main queue meanwhile. A logout before the progress is recorded leaves the store
  /// alone and ends the call with the ended-session error.
  virtual void trip(const JsonDictionary& params, LocationPtr location,
                    MessageHandler completion = {});
  /// Creates a trip from a copy of `coordinate` with "user_id" set to the stored user id; hands
  /// over the first trip of "data", which must be a non-empty list of objects.
  virtual void createTrip(const std::optional<JsonDictionary>& coordinate,
                          CreateTripHandler handler = {});
  /// The trip's summary, read from the "data" object.
  virtual void tripSummary(const std::string& tripId, TripSummaryHandler handler = {});
  /// The trip's details, read from the first element of "data", a non-empty list of objects.
  virtual void getTrips(const std::string& tripId, GetTripHandler handler = {});
  /// Sends an offline trip's JSON text as it is; hands over the reply's message. A failure gives
  /// empty text with the error.
  virtual void syncTrip(const std::string& syncBody, MessageHandler handler = {});
  /// Uploads queued REST location records as one list; `completion` gets the reply's message,
  /// whatever the reply, or the error's message when there is no usable reply.
  virtual void updateLocation(const std::vector<JsonDictionary>& records,
                              std::function<void(std::string message)> completion);
  /// Uploads the location count with the body made now (AppUtilis::locationCountParameter).
  void locationPublisher(MessageHandler handler);
  /// Uploads the location count with the given body; renews with the publishable key given at
  /// initialisation in this process (the stored one when there is none). A repeat after a
  /// renewal sends the same body, so a fix counted meanwhile is reported once, in the next
  /// period. A failure gives empty text with the error.
  virtual void locationPublisher(JsonDictionary body, MessageHandler handler);
};

}  // namespace tarvolin
