/*
 * Converts a Value to and from JSON. Each value becomes an object with one key naming its kind,
 * and lists and dictionaries recurse. Doubles JSON cannot hold travel as strings, dates as integer
 * nanoseconds since the epoch, and bytes as Base64 text. fromJson mirrors toJson, so a wrong tag,
 * a wrong type or a bad nested item makes the whole result absent rather than partial.
 */
#include "platform/Value.hpp"

#include <cmath>
#include <limits>

namespace tarvolin::platform {

namespace {

using nlohmann::json;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as one 24-bit number cut into four 6-bit digits. A tail of one or
// two bytes is filled with zero bits, and '=' stands for the missing digits: {0x4D, 0x61} gives n
// = 0x4D6100, digits 19, 22 and 4, and "TWE=". The output length is always a multiple of four.
std::string encodeBase64(const Bytes& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += kBase64[(n >> 6) & 63];
    out += kBase64[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Shifts each 6-bit digit into buffer and emits a byte whenever eight bits are pending, so "TWE="
// yields 0x4D after W and 0x61 after E, and the two leftover bits are dropped. buffer is never
// cleared, but unsigned shifts wrap and only its low bits are read.
std::optional<Bytes> decodeBase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++padding;
      continue;
    } else
      return std::nullopt;
    if (padding) return std::nullopt;  // data after padding
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  if (padding > 2) return std::nullopt;
  return out;
}

// Standard JSON has no NaN or infinity, so those three go out as the strings decodeDouble reads
// back, and every finite value stays a JSON number.
json encodeDouble(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

std::optional<double> decodeDouble(const json& j) {
  // Any JSON number is accepted, integers included, so {"double": 2} reads as 2.0.
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

}  // namespace

json Value::toJson() const {
  switch (kind()) {
    case Kind::Text:
      return {{"text", *text()}};
    case Kind::Integer:
      return {{"integer", *integer()}};
    case Kind::Double:
      return {{"double", encodeDouble(*real())}};
    case Kind::Flag:
      return {{"flag", *flag()}};
    case Kind::Date:
      // Stored as whole nanoseconds since the epoch; fromJson casts them back to the Date's own
      // tick.
      return {
          {"date", std::chrono::duration_cast<std::chrono::nanoseconds>(date()->time_since_epoch())
                       .count()}};
    case Kind::Bytes:
      return {{"bytes", encodeBase64(*bytes())}};
    case Kind::List: {
      json items = json::array();
      for (const auto& item : *list()) items.push_back(item.toJson());
      return {{"list", std::move(items)}};
    }
    case Kind::Dictionary: {
      json items = json::object();
      for (const auto& [key, item] : *dictionary()) items[key] = item.toJson();
      return {{"dictionary", std::move(items)}};
    }
  }
  return nullptr;
}

std::optional<Value> Value::fromJson(const json& j) {
  // A value is exactly one tagged member, so an empty object or one with extra keys is refused.
  if (!j.is_object() || j.size() != 1) return std::nullopt;
  const auto first = j.begin();
  const std::string& tag = first.key();
  const json& v = first.value();
  if (tag == "text" && v.is_string()) return Value(v.get<std::string>());
  if (tag == "integer" && v.is_number_integer()) return Value(v.get<std::int64_t>());
  if (tag == "double") {
    if (auto d = decodeDouble(v)) return Value(*d);
    return std::nullopt;
  }
  if (tag == "flag" && v.is_boolean()) return Value(v.get<bool>());
  if (tag == "date" && v.is_number_integer()) {
    return Value(Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::nanoseconds(v.get<std::int64_t>()))));
  }
  if (tag == "bytes" && v.is_string()) {
    if (auto bytes = decodeBase64(v.get<std::string>())) return Value(std::move(*bytes));
    return std::nullopt;
  }
  if (tag == "list" && v.is_array()) {
    List items;
    items.reserve(v.size());
    for (const auto& item : v) {
      auto value = fromJson(item);
      if (!value) return std::nullopt;
      items.push_back(std::move(*value));
    }
    return Value(std::move(items));
  }
  if (tag == "dictionary" && v.is_object()) {
    Dictionary items;
    for (const auto& [key, item] : v.items()) {
      auto value = fromJson(item);
      if (!value) return std::nullopt;
      items.emplace(key, std::move(*value));
    }
    return Value(std::move(items));
  }
  return std::nullopt;
}

}  // namespace tarvolin::platform
