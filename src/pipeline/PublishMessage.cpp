/*
 * Reads and writes the location publish message as a JSON object whose fields come from the
 * TARVOLIN_PUBLISH_MESSAGE_FIELDS list. Overloads chosen by each field's type do the per-kind
 * reading, naming and finiteness checks. decode walks the fields in list order. encode and
 * jsonString go the other way, and each yields nothing or an empty string when a field cannot be
 * carried.
 */
#include "pipeline/PublishMessage.hpp"

#include <cmath>
#include <limits>

namespace tarvolin {

// One key per field, in list order. A list of more than 30 fields does not compile, and a shorter
// one leaves null entries at the end.
const std::array<const char*, 30> PublishMessage::CodingKeys = {
#define TARVOLIN_PUBLISH_MESSAGE_KEY(kind, name) #name,
    TARVOLIN_PUBLISH_MESSAGE_FIELDS(TARVOLIN_PUBLISH_MESSAGE_KEY)
#undef TARVOLIN_PUBLISH_MESSAGE_KEY
};

namespace {

using json = nlohmann::json;

// Each reader takes the member's value and answers false when it is not of the field's kind.
bool read(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read(const json& value, double& out) {
  if (!value.is_number()) return false;
  out = value.get<double>();
  return true;
}

bool read(const json& value, std::int16_t& out) {
  constexpr auto kMin = std::numeric_limits<std::int16_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int16_t>::max();
  // The unsigned case goes first so that a large value such as 40000 is checked before any signed
  // conversion and is refused. A value such as -5 takes the signed path and passes.
  if (value.is_number_integer()) {  // signed and unsigned alike
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(kMax)) return false;
      out = static_cast<std::int16_t>(u);
      return true;
    }
    const auto i = value.get<std::int64_t>();
    if (i < kMin || i > kMax) return false;
    out = static_cast<std::int16_t>(i);
    return true;
  }
  if (value.is_number_float()) {  // 40.0 is a whole number; 3.5 is not
    const double d = value.get<double>();
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    if (!(d >= kMin && d <= kMax) || std::trunc(d) != d) return false;
    out = static_cast<std::int16_t>(d);
    return true;
  }
  return false;
}

bool read(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

const char* expected(const std::string&) {
  return "a string";
}
const char* expected(double) {
  return "a number";
}
const char* expected(std::int16_t) {
  return "an integer from -32768 to 32767";
}
const char* expected(bool) {
  return "true or false";
}

bool finite(const std::string&) {
  return true;
}
bool finite(double d) {
  return std::isfinite(d);
}
bool finite(std::int16_t) {
  return true;
}
bool finite(bool) {
  return true;
}

// A null `error` means the caller wants only the yes or no.
void fail(PublishMessage::DecodeError* error, std::string key, std::string message) {
  if (error) *error = {std::move(key), std::move(message)};
}

}  // namespace

std::optional<PublishMessage> PublishMessage::decode(const json& object, DecodeError* error) {
  if (!object.is_object()) {
    fail(error, "", "the location message is not a JSON object");
    return std::nullopt;
  }
  Fields fields;
  // `out`'s type picks the matching read and expected overloads.
  const auto readField = [&](const char* key, auto& out) {
    const auto member = object.find(key);
    if (member == object.end()) {
      fail(error, key, std::string("key \"") + key + "\" is missing");
      return false;
    }
    // A null member gets its own message rather than "is not a string".
    if (member->is_null()) {
      fail(error, key, std::string("key \"") + key + "\" is null");
      return false;
    }
    if (!read(*member, out)) {
      fail(error, key, std::string("key \"") + key + "\" is not " + expected(out));
      return false;
    }
    return true;
  };
// The first missing, null or mistyped field ends decoding, so the error always names the earliest
// such field in list order.
#define TARVOLIN_PUBLISH_MESSAGE_DECODE(kind, name) \
  if (!readField(#name, fields.name)) return std::nullopt;
  TARVOLIN_PUBLISH_MESSAGE_FIELDS(TARVOLIN_PUBLISH_MESSAGE_DECODE)
#undef TARVOLIN_PUBLISH_MESSAGE_DECODE
  return PublishMessage(std::move(fields));
}

std::optional<json> PublishMessage::encode() const {
  json object = json::object();
// JSON has no value for NaN or infinity, so one such number makes the whole encode fail.
#define TARVOLIN_PUBLISH_MESSAGE_ENCODE(kind, name) \
  if (!finite(fields_.name)) return std::nullopt;   \
  object[#name] = fields_.name;
  TARVOLIN_PUBLISH_MESSAGE_FIELDS(TARVOLIN_PUBLISH_MESSAGE_ENCODE)
#undef TARVOLIN_PUBLISH_MESSAGE_ENCODE
  return object;
}

std::string PublishMessage::jsonString() const {
  const auto object = encode();
  if (!object) return {};
  try {
    // Compact output with non-ASCII kept. Invalid UTF-8 is replaced rather than thrown, and any
    // other exception, like a failed encode, gives the empty string.
    return object->dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tarvolin
