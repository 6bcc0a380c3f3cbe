// A typed form of the location message: 30 named fields, each also a key of the MQTT location
// message, that convert to and from a JSON object keyed by the field names. A value: copied on
// assignment, its fields fixed once made. Nothing in the library builds one yet; it is a
// complete format on its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The fields in declaration order, with their kinds: Text (a JSON string), Double (a JSON
// number), Int16 (a JSON integer from -32768 to 32767) and Bool (true or false).
#define TARVOLIN_PUBLISH_MESSAGE_FIELDS(X) \
  X(Text, app_id)                          \
  X(Text, activity)                        \
  X(Double, altitude)                      \
  X(Text, app_context)                     \
  X(Int16, battery_remaining)              \
  X(Bool, battery_saver)                   \
  X(Text, battery_status)                  \
  X(Double, course)                        \
  X(Text, device_manufacturer)             \
  X(Text, device_model)                    \
  X(Bool, gps_status)                      \
  X(Double, horizontal_accuracy)           \
  X(Double, latitude)                      \
  X(Text, location_id)                     \
  X(Bool, location_permission)             \
  X(Double, longitude)                     \
  X(Bool, network_status)                  \
  X(Text, os_version)                      \
  X(Text, recorded_at)                     \
  X(Double, speed)                         \
  X(Text, tracking_mode)                   \
  X(Text, tz_offset)                       \
  X(Double, vertical_accuracy)             \
  X(Text, user_id)                         \
  X(Bool, location_events)                 \
  X(Bool, geofence_events)                 \
  X(Bool, trips_events)                    \
  X(Bool, nearby_events)                   \
  X(Bool, location_listener)               \
  X(Bool, event_listener)

namespace tarvolin {

namespace publish_message_kinds {
using Text = std::string;
using Double = double;
using Int16 = std::int16_t;
using Bool = bool;
}  // namespace publish_message_kinds

class PublishMessage {
 public:
  /// Every field, in declaration order (designated initialisers keep that order).
  struct Fields {
#define TARVOLIN_PUBLISH_MESSAGE_MEMBER(kind, name) publish_message_kinds::kind name{};
    TARVOLIN_PUBLISH_MESSAGE_FIELDS(TARVOLIN_PUBLISH_MESSAGE_MEMBER)
#undef TARVOLIN_PUBLISH_MESSAGE_MEMBER
    friend bool operator==(const Fields&, const Fields&) = default;
  };

  /// Why a decoding failed: the key at fault (empty when the input is not an object) and a
  /// sentence that names it.
  struct DecodeError {
    std::string key;
    std::string message;
  };

  /// The 30 keys, each spelled as its field, in declaration order.
  static const std::array<const char*, 30> CodingKeys;

  explicit PublishMessage(Fields fields) : fields_(std::move(fields)) {}

#define TARVOLIN_PUBLISH_MESSAGE_ACCESSOR(kind, name) \
  const publish_message_kinds::kind& name() const {   \
    return fields_.name;                              \
  }
  TARVOLIN_PUBLISH_MESSAGE_FIELDS(TARVOLIN_PUBLISH_MESSAGE_ACCESSOR)
#undef TARVOLIN_PUBLISH_MESSAGE_ACCESSOR

  const Fields& fields() const {
    return fields_;
  }

  /// Reads a JSON object, field by field in declaration order; the first key that is missing,
  /// null or of another kind ends it (absent, with the error when asked for). A double field
  /// takes any number, an integer included; battery_remaining takes only a whole number from
  /// -32768 to 32767; a flag only true or false. Other keys are ignored.
  static std::optional<PublishMessage> decode(const nlohmann::json& json,
                                              DecodeError* error = nullptr);

  /// The object with all 30 keys (empty texts and false included); absent when a double field
  /// is not finite, since JSON has no such number.
  std::optional<nlohmann::json> encode() const;

  /// encode() as compact JSON text; the empty text when it cannot be encoded. Text that is not
  /// valid UTF-8 is written with the bad bytes replaced.
  std::string jsonString() const;

  friend bool operator==(const PublishMessage&, const PublishMessage&) = default;

 private:
  Fields fields_;
};

}  // namespace tarvolin
