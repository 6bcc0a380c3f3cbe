// The C functions of tarvolin.h: each converts its arguments, calls the operation of Tarvolin of
// the same name and converts what comes back. Nothing thrown gets past them.
#include "tarvolin/tarvolin.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/RecordJson.hpp"
#include "coordinator/TextArguments.hpp"
#include "foundation/ErrorCode.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/JsonText.hpp"
#include "rest/APIClient.hpp"
#include "tarvolin/Simulation.hpp"
#include "tarvolin/Tarvolin.hpp"

namespace tarvolin {

// The C names of the numbers are the C++ enumerations' values.
static_assert(TARVOLIN_MODE_PASSIVE == static_cast<int>(TarvolinTrackingMode::passive) &&
              TARVOLIN_MODE_REACTIVE == static_cast<int>(TarvolinTrackingMode::reactive) &&
              TARVOLIN_MODE_ACTIVE == static_cast<int>(TarvolinTrackingMode::active) &&
              TARVOLIN_MODE_CUSTOM == static_cast<int>(TarvolinTrackingMode::custom));
// The tracking-state number the host passes to tarvolin_setTrackingInAppState is cast straight to
// the enumeration, so each C name must equal its enumerator or a different state would be chosen.
static_assert(TARVOLIN_TRACK_ALWAYS == static_cast<int>(TarvolinTrackingState::always) &&
              TARVOLIN_TRACK_FOREGROUND == static_cast<int>(TarvolinTrackingState::foreground) &&
              TARVOLIN_TRACK_BACKGROUND == static_cast<int>(TarvolinTrackingState::background));
// tarvolin_subscribe and tarvolin_unsubscribe cast the host's kind number the same way, so these
// three values must line up with the enumerators.
static_assert(TARVOLIN_SUBSCRIBE_BOTH == static_cast<int>(TarvolinSubscribe::both) &&
              TARVOLIN_SUBSCRIBE_LOCATIONS == static_cast<int>(TarvolinSubscribe::location) &&
              TARVOLIN_SUBSCRIBE_EVENTS == static_cast<int>(TarvolinSubscribe::events));

namespace {

// Every C function below runs its body through this, so no exception reaches the host; a function
// that returns a value returns the default it set before the call (false or 0) when the body
// throws.
template <class Body>
void guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    // The host cannot catch a C++ exception: the call does nothing.
  }
}

// The host's text, copied no further than one byte past the largest text a door takes: a
// longer one is then refused as too long by the door, its rest never read nor copied.
std::string text(const char* value) {
  // A null pointer becomes empty text, so the called operation cannot tell it from "" and judges
  // both alike.
  return value != nullptr ? std::string(value, TextArguments::boundedLength(value)) : std::string();
}

// Unlike text, this keeps null apart from "": null gives no value, while "" gives an empty string.
// The optional arguments of initialize and startTrip rely on that difference.
std::optional<std::string> optionalText(const char* value) {
  return value != nullptr ? std::optional<std::string>(text(value)) : std::nullopt;
}

// Hands the error, if any, to `call` as the C record, valid during the call.
template <class Call>
void withError(const std::optional<TarvolinError>& error, Call&& call) {
  // With no error, the handler gets a null error pointer, which is how the host tells success.
  if (!error) return call(nullptr);
  // The record points into the error's own strings and lives on this stack frame, so the host must
  // copy code and message before its handler returns.
  const tarvolin_error record{error->code().c_str(), error->message().c_str()};
  call(&record);
}

// A handler that hands the record it receives (`Held`: an optional or a pointer, empty for none)
// to the C handler as JSON text, with the error.
template <class Held, class CHandler>
std::function<void(Held, std::optional<TarvolinError>)> recordHandler(CHandler handler,
                                                                      void* userData) {
  // A null C handler gives an empty std::function, so the operation sees no handler at all rather
  // than one that calls through a null pointer.
  if (handler == nullptr) return {};
  // The handler and userData are captured by value because the operation may call this later,
  // after the C function has returned.
  return [handler, userData](Held held, std::optional<TarvolinError> error) {
    // The record is serialized only when one is held. For example, a failed call with no user
    // reaches the host as handler(nullptr, failure, userData), and the JSON text lives only until
    // the handler returns.
    const std::optional<std::string> record =
        held ? std::optional<std::string>(jsonText(toJson(*held))) : std::nullopt;
    withError(error, [&](const tarvolin_error* failure) {
      handler(record ? record->c_str() : nullptr, failure, userData);
    });
  };
}

Tarvolin::UserHandler userHandler(tarvolin_user_handler handler, void* userData) {
  return recordHandler<std::optional<TarvolinUser>>(handler, userData);
}

// Not built on recordHandler, because the message is already text: it is passed as is, not turned
// into JSON.
Tarvolin::MessageHandler messageHandler(tarvolin_message_handler handler, void* userData) {
  if (handler == nullptr) return {};
  return
      [handler, userData](std::optional<std::string> message, std::optional<TarvolinError> error) {
        withError(error, [&](const tarvolin_error* failure) {
          handler(message ? message->c_str() : nullptr, failure, userData);
        });
      };
}

// LocationPtr is a pointer, so a null location reaches the host as null text, as an empty optional
// does in the other handlers.
Tarvolin::LocationHandler locationHandler(tarvolin_location_handler handler, void* userData) {
  return recordHandler<LocationPtr>(handler, userData);
}

// True, with the reason printed, when the JSON text is refused before it is read, as a text
// argument or a JSON value would be: not taken for other JSON.
bool jsonTextRefused(const char* jsonText) {
  // A non-null reason means refused. The reason is printed and the caller returns before any
  // parsing, so the operation is never called.
  const char* reason = TextArguments::faultOfJsonText(jsonText);
  if (reason != nullptr) TextArguments::printRefusal(reason);
  return reason != nullptr;
}

// Text that is not a JSON object stands for no options.
std::optional<nlohmann::json> optionsObject(const char* optionsJson) {
  // Null text means no options. Any other text is parsed, and text that is not an object also
  // gives no value.
  if (optionsJson == nullptr) return std::nullopt;
  return platform::parseJsonObject(optionsJson);
}

std::optional<TarvolinPublish> publishOptions(const char* optionsJson) {
  const auto value = optionsObject(optionsJson);
  // Both unparsable text and an object publishFromJson rejects end up as no publish options.
  return value ? publishFromJson(*value) : std::nullopt;
}

std::shared_ptr<TarvolinTrackingCustomMethods> customOptions(const char* optionsJson) {
  const auto value = optionsObject(optionsJson);
  // With no options object, the tracking start gets a null pointer for its custom methods.
  return value ? customOptionsFromJson(*value) : nullptr;
}

// A delegate made of the host's C callbacks.
class CallbackDelegate final : public TarvolinDelegate {
 public:
  // The callback table is copied, so the host may free its own struct as soon as
  // tarvolin_setDelegate returns.
  explicit CallbackDelegate(const tarvolin_delegate_callbacks& callbacks) : callbacks(callbacks) {}

  // This callback has no implements-query. deliver skips a null pointer, so a host without it gets
  // nothing.
  void didUpdateLocation(const TarvolinLocation& location) override {
    deliver(callbacks.did_update_location, location);
  }
  // Each implements-query is true only when the host gave that pointer; deliver checks it again,
  // so a call without one does nothing.
  bool implementsDidReceiveEvents() const override {
    return callbacks.did_receive_events != nullptr;
  }
  void didReceiveEvents(const TarvolinEvents& events) override {
    deliver(callbacks.did_receive_events, events);
  }
  bool implementsDidReceiveUserLocation() const override {
    return callbacks.did_receive_user_location != nullptr;
  }
  void didReceiveUserLocation(const TarvolinLocationReceived& location) override {
    deliver(callbacks.did_receive_user_location, location);
  }
  bool implementsDidReceiveTripStatus() const override {
    return callbacks.did_receive_trip_status != nullptr;
  }
  void didReceiveTripStatus(const TripStatusListener& status) override {
    deliver(callbacks.did_receive_trip_status, status);
  }
  bool implementsOnError() const override { return callbacks.on_error != nullptr; }
  void onError(const TarvolinError& error) override {
    if (callbacks.on_error == nullptr) return;
    // The error always exists here, so the host always gets a non-null failure record, valid only
    // during the call.
    withError(error, [&](const tarvolin_error* failure) {
      callbacks.on_error(failure, callbacks.user_data);
    });
  }

  // Public so that tarvolin_delegate can hand the host back the exact table it gave.
  const tarvolin_delegate_callbacks callbacks;

 private:
  template <class Record>
  void deliver(void (*method)(const char*, void*), const Record& record) const {
    if (method == nullptr) return;
    // The JSON text is held in this local until the callback returns, so the pointer the host
    // receives is valid only during the call.
    const std::string json = jsonText(toJson(record));
    method(json.c_str(), callbacks.user_data);
  }
};

// Writes the reason into the host's buffer as NUL-terminated text, cut at a whole UTF-8
// character when it does not fit; nothing without a buffer.
void tellWhy(char* buffer, size_t size, std::string_view reason) {
  // Without a buffer, or with size 0 (no room even for the NUL), nothing is written.
  if (buffer == nullptr || size == 0) return;
  // size - 1 leaves room for the terminator. For example, size 5 with reason "abcdefg" gives
  // length 4 and the buffer "abcd".
  std::size_t length = std::min(size - 1, reason.size());
  // Only a cut reason is backed up. For example, reason "ab" plus the two bytes 0xC3 0xA9 with
  // size 4 gives length 3. reason[3] is 0xA9, a continuation byte, so length drops to 2 and the
  // buffer holds "ab" rather than half a character.
  if (length < reason.size()) {
    // Back to the start of the character that would be cut.
    while (length > 0 && (static_cast<unsigned char>(reason[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, reason.data(), length);
  buffer[length] = '\0';
}

// Runs the call, which sets `why` when it cannot do its work, and hands the outcome to the host.
template <class Body>
void explained(char* buffer, size_t size, Body&& body) noexcept {
  // An empty reason is written as empty text, so a first byte of NUL in the host's buffer means
  // the call did its work.
  std::string why;
  try {
    body(why);
  } catch (...) {
    // Any throw replaces whatever reason the body had set so far with this fixed one.
    why = "the library failed to do the call";
  }
  // A try of its own, so that even a failure while writing the reason stays inside this noexcept
  // function.
  try {
    tellWhy(buffer, size, why);
  } catch (...) {
  }
}

}  // namespace

}  // namespace tarvolin

using tarvolin::Tarvolin;

extern "C" {

// A null table clears the delegate, since the operation receives a null pointer.
void tarvolin_setDelegate(const tarvolin_delegate_callbacks* delegate) {
  tarvolin::guarded([&] {
    Tarvolin::setDelegate(
        delegate != nullptr ? std::make_shared<tarvolin::CallbackDelegate>(*delegate) : nullptr);
  });
}

// The cast gives null both when no delegate is set and when the one set is not made from C
// callbacks; both report false.
bool tarvolin_delegate(tarvolin_delegate_callbacks* delegate) {
  bool found = false;
  tarvolin::guarded([&] {
    const auto current =
        std::dynamic_pointer_cast<tarvolin::CallbackDelegate>(Tarvolin::delegate());
    found = current != nullptr;
    // On false, the host's table is zeroed, so every callback pointer in it is null. A null output
    // pointer is allowed and only the result is returned.
    if (delegate != nullptr) *delegate = found ? current->callbacks : tarvolin_delegate_callbacks{};
  });
  return found;
}

void tarvolin_initialize(const char* publish_key, const char* base_url, const char* identity_path,
                         const char* iot_endpoint, const char* passphrase, int region) {
  tarvolin::guarded([&] {
    // The publish key is always text, with null as empty. The other four keep null apart from "",
    // so the operation can tell an argument not given from an empty one.
    Tarvolin::initialize(tarvolin::text(publish_key), tarvolin::optionalText(base_url),
                         tarvolin::optionalText(identity_path),
                         tarvolin::optionalText(iot_endpoint), tarvolin::optionalText(passphrase),
                         region);
  });
}

void tarvolin_createUser(const char* description, tarvolin_user_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::createUser(tarvolin::text(description), tarvolin::userHandler(handler, user_data));
  });
}

void tarvolin_getUser(const char* user_id, tarvolin_user_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::getUser(tarvolin::text(user_id), tarvolin::userHandler(handler, user_data));
  });
}

void tarvolin_setDescription(const char* description) {
  tarvolin::guarded([&] { Tarvolin::setDescription(tarvolin::text(description)); });
}

void tarvolin_logoutUserWithHandler(tarvolin_message_handler handler, void* user_data) {
  tarvolin::guarded([&] { Tarvolin::logoutUser(tarvolin::messageHandler(handler, user_data)); });
}

void tarvolin_setDeviceToken(const uint8_t* bytes, size_t length) {
  tarvolin::guarded([&] {
    // A null pointer gives an empty span whatever length says, so no span is built over a null
    // address with a non-zero length.
    Tarvolin::setDeviceToken(bytes != nullptr ? std::span<const std::uint8_t>(bytes, length)
                                              : std::span<const std::uint8_t>());
  });
}

int tarvolin_locationPermissionStatus(void) {
  // 0 is returned when the call throws.
  int status = 0;
  tarvolin::guarded([&] { status = Tarvolin::locationPermissionStatus(); });
  return status;
}

void tarvolin_toggleEventsWithGeofence(bool geofence, bool trip, bool location,
                                       bool moving_geofence, tarvolin_user_handler handler,
                                       void* user_data) {
  tarvolin::guarded([&] {
    // The C arguments map in order: geofence, trip, location, moving_geofence.
    Tarvolin::toggleEvents(geofence, trip, location, moving_geofence,
                           tarvolin::userHandler(handler, user_data));
  });
}

void tarvolin_toggleListenerWithEvents(bool events, bool locations, tarvolin_user_handler handler,
                                       void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::toggleListener(events, locations, tarvolin::userHandler(handler, user_data));
  });
}

void tarvolin_getEventsStatusWithHandler(tarvolin_user_handler handler, void* user_data) {
  tarvolin::guarded([&] { Tarvolin::getEventsStatus(tarvolin::userHandler(handler, user_data)); });
}

void tarvolin_getListenerStatusWithHandler(tarvolin_user_handler handler, void* user_data) {
  tarvolin::guarded(
      [&] { Tarvolin::getListenerStatus(tarvolin::userHandler(handler, user_data)); });
}

void tarvolin_notificationOpenedHandler(const char* user_info_json) {
  tarvolin::guarded([&] {
    if (tarvolin::jsonTextRefused(user_info_json)) return;
    // Text that is not JSON stands as a null value: the library's own checks still print.
    const auto userInfo = tarvolin::platform::parseJson(tarvolin::text(user_info_json));
    // Text that parses to nothing is passed on as a JSON null, not dropped.
    Tarvolin::notificationOpenedHandler(userInfo.value_or(nlohmann::json()));
  });
}

// Trips.

void tarvolin_startTrip(const char* trip_id, const char* description,
                        tarvolin_message_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    // A null description means none, while "" is an empty description.
    Tarvolin::startTrip(tarvolin::text(trip_id), tarvolin::optionalText(description),
                        tarvolin::messageHandler(handler, user_data));
  });
}

void tarvolin_stopTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::stopTrip(tarvolin::text(trip_id), tarvolin::messageHandler(handler, user_data));
  });
}

void tarvolin_pauseTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::pauseTrip(tarvolin::text(trip_id), tarvolin::messageHandler(handler, user_data));
  });
}

void tarvolin_resumeTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::resumeTrip(tarvolin::text(trip_id), tarvolin::messageHandler(handler, user_data));
  });
}

void tarvolin_forceEndTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::forceEndTrip(tarvolin::text(trip_id), tarvolin::messageHandler(handler, user_data));
  });
}

void tarvolin_activeTrips(bool offline, tarvolin_record_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    // The list of trips reaches the host as one JSON text; on failure the record pointer is null.
    Tarvolin::activeTrips(
        offline, tarvolin::recordHandler<std::optional<std::vector<tarvolin::TarvolinTrip>>>(
                     handler, user_data));
  });
}

void tarvolin_deleteTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::deleteTrip(tarvolin::text(trip_id), tarvolin::messageHandler(handler, user_data));
  });
}

void tarvolin_syncTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::syncTrip(tarvolin::text(trip_id), tarvolin::messageHandler(handler, user_data));
  });
}

void tarvolin_createTrip(bool offline, const char* coordinate_json, tarvolin_record_handler handler,
                         void* user_data) {
  tarvolin::guarded([&] {
    // Made before the checks so that a refused coordinate can reach the host's handler as an
    // error.
    auto created =
        tarvolin::recordHandler<std::optional<tarvolin::TarvolinCreateTrip>>(handler, user_data);
    std::optional<Tarvolin::TripCoordinate> coordinate;
    if (const char* reason = tarvolin::TextArguments::faultOfJsonText(coordinate_json)) {
      // Refused coordinate text never starts a trip; the host learns why through its handler, if
      // it gave one.
      if (created) created(std::nullopt, tarvolin::TextArguments::refusal(reason));
      return;
    }
    // Null coordinate text creates the trip with no coordinate.
    if (coordinate_json != nullptr) {
      // Refused rather than sent without the coordinate the host meant to send.
      auto parsed = tarvolin::platform::parseJsonObject(coordinate_json);
      if (!parsed) {
        if (created) {
          created(std::nullopt, tarvolin::makeError(tarvolin::ErrorCode::KX402,
                                                    tarvolin::APIClient::ERROR_INVALID_REQUEST));
        }
        return;
      }
      coordinate = parsed->get<Tarvolin::TripCoordinate>();
    }
    // The handler is moved in; it is not used again here.
    Tarvolin::createTrip(offline, coordinate, std::move(created));
  });
}

void tarvolin_getTripDetails(const char* trip_id, tarvolin_record_handler handler,
                             void* user_data) {
  tarvolin::guarded([&] {
    // Each trip query below works alike: the trip id as text, with null as empty, and the record
    // as JSON text or null with an error.
    Tarvolin::getTripDetails(
        tarvolin::text(trip_id),
        tarvolin::recordHandler<std::optional<tarvolin::TarvolinGetTrip>>(handler, user_data));
  });
}

void tarvolin_getTripSummary(const char* trip_id, tarvolin_record_handler handler,
                             void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::getTripSummary(
        tarvolin::text(trip_id),
        tarvolin::recordHandler<std::optional<tarvolin::TarvolinTripSummary>>(handler, user_data));
  });
}

void tarvolin_getTripStatus(const char* trip_id, tarvolin_record_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    Tarvolin::getTripStatus(
        tarvolin::text(trip_id),
        tarvolin::recordHandler<std::optional<tarvolin::TarvolinTripListener>>(handler, user_data));
  });
}

void tarvolin_setLoggerEnabledWithLogger(bool logger) {
  tarvolin::guarded([&] { Tarvolin::setLoggerEnabled(logger); });
}

// ---- Tracking control and tracking settings ----

void tarvolin_startTracking(int mode, const char* options_json) {
  tarvolin::guarded([&] {
    if (tarvolin::jsonTextRefused(options_json)) return;
    // Options text that is not an object starts tracking with null custom methods. The mode number
    // is cast by the values checked above.
    Tarvolin::startTracking(static_cast<tarvolin::TarvolinTrackingMode>(mode),
                            tarvolin::customOptions(options_json));
  });
}

void tarvolin_stopTracking(void) {
  tarvolin::guarded([] { Tarvolin::stopTracking(); });
}

void tarvolin_startSelfTracking(int mode, const char* options_json) {
  tarvolin::guarded([&] {
    if (tarvolin::jsonTextRefused(options_json)) return;
    // Has the same option handling as tarvolin_startTracking.
    Tarvolin::startSelfTracking(static_cast<tarvolin::TarvolinTrackingMode>(mode),
                                tarvolin::customOptions(options_json));
  });
}

void tarvolin_stopSelfTracking(void) {
  tarvolin::guarded([] { Tarvolin::stopSelfTracking(); });
}

void tarvolin_requestLocation(void) {
  tarvolin::guarded([] { Tarvolin::requestLocation(); });
}

bool tarvolin_isLocationEnabled(void) {
  bool enabled = false;
  // Gives false when the call throws; tarvolin_isLocationTracking below does the same.
  tarvolin::guarded([&] { enabled = Tarvolin::isLocationEnabled(); });
  return enabled;
}

bool tarvolin_isLocationTracking(void) {
  bool tracking = false;
  tarvolin::guarded([&] { tracking = Tarvolin::isLocationTracking(); });
  return tracking;
}

void tarvolin_getCurrentLocation(int accuracy, tarvolin_location_handler handler, void* user_data) {
  tarvolin::guarded([&] {
    // The accuracy number is passed through unchanged.
    Tarvolin::getCurrentLocation(accuracy, tarvolin::locationHandler(handler, user_data));
  });
}

void tarvolin_updateCurrentLocation(int accuracy) {
  tarvolin::guarded([&] { Tarvolin::updateCurrentLocation(accuracy); });
}

void tarvolin_setTrackingInAppState(int state) {
  tarvolin::guarded([&] {
    // The state number is cast using the values fixed by the static_asserts.
    Tarvolin::setTrackingInAppState(static_cast<tarvolin::TarvolinTrackingState>(state));
  });
}

void tarvolin_offlineLocationTracking(bool enabled) {
  tarvolin::guarded([&] { Tarvolin::offlineLocationTracking(enabled); });
}

void tarvolin_enableAccuracyEngine(void) {
  tarvolin::guarded([] { Tarvolin::enableAccuracyEngine(); });
}

void tarvolin_disableAccuracyEngine(void) {
  tarvolin::guarded([] { Tarvolin::disableAccuracyEngine(); });
}

void tarvolin_publishSave(const char* options_json) {
  tarvolin::guarded([&] {
    if (tarvolin::jsonTextRefused(options_json)) return;
    // Text that is not an object, or is rejected by publishFromJson, calls publishSave with no
    // options rather than not at all.
    Tarvolin::publishSave(tarvolin::publishOptions(options_json));
  });
}

void tarvolin_publishOnly(const char* options_json) {
  tarvolin::guarded([&] {
    if (tarvolin::jsonTextRefused(options_json)) return;
    // Has the same option handling as tarvolin_publishSave.
    Tarvolin::publishOnly(tarvolin::publishOptions(options_json));
  });
}

void tarvolin_stopPublishing(void) {
  tarvolin::guarded([] { Tarvolin::stopPublishing(); });
}

// ---- Stream subscriptions ----

void tarvolin_subscribe(int kind, const char* user_id) {
  tarvolin::guarded([&] {
    // The kind number is cast using the subscribe values checked above; a null user id becomes
    // empty text.
    Tarvolin::subscribe(static_cast<tarvolin::TarvolinSubscribe>(kind), tarvolin::text(user_id));
  });
}

void tarvolin_unsubscribe(int kind, const char* user_id) {
  tarvolin::guarded([&] {
    Tarvolin::unsubscribe(static_cast<tarvolin::TarvolinSubscribe>(kind), tarvolin::text(user_id));
  });
}

void tarvolin_subscribeTripStatus(const char* trip_id) {
  // A null trip id subscribes with empty text.
  tarvolin::guarded([&] { Tarvolin::subscribeTripStatus(tarvolin::text(trip_id)); });
}

void tarvolin_unsubscribeTripStatus(const char* trip_id) {
  tarvolin::guarded([&] { Tarvolin::unsubscribeTripStatus(tarvolin::text(trip_id)); });
}

// ---- end of stream subscriptions ----

// ---- Simulated device ----

void tarvolin_simulation_useSimulatedDevice(void) {
  tarvolin::guarded([] { tarvolin::Simulation::useSimulatedDevice(); });
}

void tarvolin_simulation_setNetworkReachable(bool reachable) {
  tarvolin::guarded([&] { tarvolin::Simulation::setNetworkReachable(reachable); });
}

size_t tarvolin_simulation_replayTrack(const char* path, double speed_up,
                                       tarvolin_fix_hook before_fix, void* user_data, char* error,
                                       size_t error_size) {
  size_t fixes = 0;
  tarvolin::explained(error, error_size, [&](std::string& why) {
    tarvolin::Simulation::FixHook hook;
    // With no C hook, the hook stays empty and no per-fix call is made.
    if (before_fix != nullptr) {
      // The hook gets each fix's index together with the host's user_data.
      hook = [before_fix, user_data](std::size_t index) { before_fix(index, user_data); };
    }
    // replayTrack may write its reason into why; explained then copies that reason into the host's
    // buffer.
    const auto count =
        tarvolin::Simulation::replayTrack(tarvolin::text(path), speed_up, std::move(hook), &why);
    // When no count comes back the function returns 0, so the buffer tells a failure apart from an
    // empty track.
    fixes = count.value_or(0);
  });
  return fixes;
}

void tarvolin_simulation_stopReplay(void) {
  tarvolin::guarded([] { tarvolin::Simulation::stopReplay(); });
}

bool tarvolin_simulation_isReplaying(void) {
  bool replaying = false;
  tarvolin::guarded([&] { replaying = tarvolin::Simulation::isReplaying(); });
  return replaying;
}

size_t tarvolin_simulation_fixesFed(void) {
  size_t fed = 0;
  // Gives 0 when the call throws.
  tarvolin::guarded([&] { fed = tarvolin::Simulation::fixesFed(); });
  return fed;
}

bool tarvolin_simulation_feedFix(const char* fix_json, char* error, size_t error_size) {
  bool fed = false;
  tarvolin::explained(error, error_size, [&](std::string& why) {
    const std::string fix = tarvolin::text(fix_json);
    // text copies at most one byte past the limit, so an over-long fix shows up here as a size
    // above kMostBytes without the rest being read.
    if (fix.size() > tarvolin::TextArguments::kMostBytes) {
      why = "the fix is longer than " + std::to_string(tarvolin::TextArguments::kMostBytes) +
            " bytes";
      return;
    }
    // The checks run in order (length, UTF-8, JSON object), and the first one that fails gives the
    // reason.
    if (!tarvolin::isValidUtf8(fix)) {
      why = "the fix is not valid UTF-8";
      return;
    }
    const auto value = tarvolin::platform::parseJsonObject(fix);
    if (!value) {
      why = "the fix is not a JSON object";
      return;
    }
    // The time comes from the environment's clock, so a replaced clock also sets the time
    // fixFromJson receives.
    const auto now = tarvolin::platform::Environment::current().clock()->now();
    // When fixFromJson returns no fix it has set why, and fed stays false.
    if (const auto fix = tarvolin::fixFromJson(*value, now, why)) {
      // The result is whatever feedFix reports; on false its reason is in why.
      fed = tarvolin::Simulation::feedFix(*fix, &why);
    }
  });
  return fed;
}

}  // extern "C"
