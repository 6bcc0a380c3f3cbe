/*
 * Converts Value to and from two JSON forms: the stored form, a one-member object whose key names
 * the kind, and the plain form that peers and the host exchange. Bytes travel in the stored form
 * as padded base64 text, and doubles that are not finite as the strings "nan", "inf" and "-inf",
 * since JSON numbers cannot carry them. Every reader and writer recurses with a depth count and
 * refuses a document nested past its limit. Reading plain JSON leaves out object members it cannot
 * represent, while writing plain JSON fails as a whole when any part cannot be carried.
 */
#include "platform/storage/Value.hpp"

#include <cmath>
#include <limits>

#include "platform/storage/JsonText.hpp"

namespace tarvolin::platform {

namespace {

using nlohmann::json;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs each three bytes into 24 bits and emits four six-bit symbols; one or two leftover bytes
// give a final group padded with '='. For 4 bytes there is one full group of 4 symbols, then the
// last byte gives 2 symbols and "==", 8 in all, which is what the reservation (4 + 2) / 3 * 4 = 8
// computes.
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
    // With one leftover byte only two symbols carry data, so the third place is padding as well;
    // with two leftover bytes three symbols do.
    out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Feeds each symbol's six bits into a buffer and takes out a byte whenever eight or more bits are
// waiting, so bits left at the end are dropped: a group of two symbols and "==" yields 12 bits,
// one byte and 4 dropped bits. Only the low bits of the buffer are read, so older bits wrapping
// out of the top of the unsigned value do no harm.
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
      // Padding is counted, not decoded; the length check above already requires whole four-symbol
      // groups.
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
  // A group carries at least two symbols, so at most two '=' can end it.
  if (padding > 2) return std::nullopt;
  return out;
}

// JSON has no literal for NaN or infinity, so these become tagged strings that decodeDouble turns
// back into the same doubles; any other string, or any other JSON kind, reads as absent.
json encodeDouble(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return value;
}

std::optional<double> decodeDouble(const json& j) {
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

// For -2.7 the cast gives -2; for 1e19, above 2^63, the range check gives 0 before the cast, whose
// result would otherwise be undefined behaviour.
std::int64_t truncatedInteger(double value) {
  // 2^63 is exact as a double; NaN fails both comparisons.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(value >= -kLimit && value < kLimit)) return 0;
  return static_cast<std::int64_t>(value);
}

// Tries the kinds in turn: a Double of 3.9 gives 3, a Flag true gives 1, Text or a List gives
// absent.
std::optional<std::int64_t> Value::asInteger() const {
  if (auto i = integer()) return *i;
  if (auto d = real()) return truncatedInteger(*d);
  if (auto f = flag()) return *f ? 1 : 0;
  return std::nullopt;
}

const char* Value::kindName(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "text";
    case Kind::Integer:
      return "integer";
    case Kind::Double:
      return "double";
    case Kind::Flag:
      return "flag";
    case Kind::Date:
      return "date";
    case Kind::Bytes:
      return "bytes";
    case Kind::List:
      return "list";
    case Kind::Dictionary:
      return "dictionary";
  }
  // Reached only for a Kind outside its enumerators.
  return "";
}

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
    // A date is written as an integer count of nanoseconds since the clock's epoch, the unit
    // fromStored reads it back in.
    case Kind::Date:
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

namespace {

// A stored value nests twice as deep as its plain form ({"list": [...]} for each list, and
// {"text": ...} around each leaf), so the stored form of anything the reader of outside JSON
// lets in reads back through the same reader.
constexpr std::size_t kValueNestingLimit = 2 * kJsonNestingLimit + 1;

// `depth`: the arrays and objects around `j`; its own tag object opens one more, and a list or
// dictionary inside it another.
std::optional<Value> fromStored(const json& j, std::size_t depth) {
  // An object with more than one member is refused, so a tag is never chosen among several. For a
  // top-level value depth is 0 and its tag object takes level 1; a list inside it takes level 2,
  // and its items are read at depth 2.
  if (!j.is_object() || j.size() != 1 || depth + 1 > kValueNestingLimit) return std::nullopt;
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
  // Nanoseconds since 1970 in 64 signed bits; a larger count would wrap to another moment.
  if (tag == "date" && v.is_number_integer() &&
      (!v.is_number_unsigned() ||
       v.get<std::uint64_t>() <= static_cast<std::uint64_t>(Date::duration::max().count()))) {
    // duration_cast truncates toward zero when Date's tick is coarser than a nanosecond.
    return Value(Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::nanoseconds(v.get<std::int64_t>()))));
  }
  if (tag == "bytes" && v.is_string()) {
    if (auto bytes = decodeBase64(v.get<std::string>())) return Value(std::move(*bytes));
    return std::nullopt;
  }
  // The tag object and the array or object it holds both count, so a list or dictionary needs two
  // levels free where a leaf needs one.
  if ((tag == "list" || tag == "dictionary") && depth + 2 > kValueNestingLimit) {
    return std::nullopt;
  }
  if (tag == "list" && v.is_array()) {
    Value::List items;
    items.reserve(v.size());
    for (const auto& item : v) {
      auto value = fromStored(item, depth + 2);
      // One unreadable item makes the whole list absent, as a list has no holes; a dictionary
      // member below does the same, unlike an object member in plain JSON.
      if (!value) return std::nullopt;
      items.push_back(std::move(*value));
    }
    return Value(std::move(items));
  }
  if (tag == "dictionary" && v.is_object()) {
    Value::Dictionary items;
    for (const auto& [key, item] : v.items()) {
      auto value = fromStored(item, depth + 2);
      if (!value) return std::nullopt;
      items.emplace(key, std::move(*value));
    }
    return Value(std::move(items));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Value> Value::fromJson(const json& j) {
  return fromStored(j, 0);
}

std::optional<Value> Value::fromJsonText(std::string_view text) {
  // The parser gets the stored form's limit, not kJsonNestingLimit; fromStored then checks the
  // tags and kinds.
  const auto stored = parseJsonObject(text, kValueNestingLimit);
  if (!stored) return std::nullopt;
  return fromJson(*stored);
}

namespace {

// `depth`: the arrays and objects around `j`. As the reader of outside JSON does, a document
// whose arrays and objects nest deeper than its limit is refused, never followed down the stack.
bool nestsTooDeep(std::size_t depth) {
  // With depth 0 at the top, an array or object at depth kJsonNestingLimit is refused, so at most
  // kJsonNestingLimit of them nest.
  return depth >= kJsonNestingLimit;
}

// Leaves take their kind from the JSON type; only arrays and objects recurse, each one level
// deeper.
std::optional<Value> fromPlain(const json& j, std::size_t depth) {
  switch (j.type()) {
    case json::value_t::string:
      return Value(j.get<std::string>());
    case json::value_t::boolean:
      return Value(j.get<bool>());
    case json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      // An unsigned number that fits the signed range stays an Integer; a larger one, such as 2^64
      // - 1, becomes the nearest double, 1.8446744073709552e19, losing its low digits.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value(static_cast<std::int64_t>(u));
      }
      return Value(static_cast<double>(u));
    }
    case json::value_t::number_float:
      return Value(j.get<double>());
    case json::value_t::array: {
      if (nestsTooDeep(depth)) return std::nullopt;
      Value::List items;
      items.reserve(j.size());
      for (const auto& item : j) {
        auto value = fromPlain(item, depth + 1);
        if (!value) return std::nullopt;
        items.push_back(std::move(*value));
      }
      return Value(std::move(items));
    }
    case json::value_t::object: {
      // An object nested too deep is absent itself; inside a parent object it is then left out
      // like any other member that cannot be represented.
      if (nestsTooDeep(depth)) return std::nullopt;
      Value::Dictionary items;
      for (const auto& [key, item] : j.items()) {
        // A member that cannot be represented is left out, so it reads as absent.
        if (auto value = fromPlain(item, depth + 1)) items.emplace(key, std::move(*value));
      }
      return Value(std::move(items));
    }
    default:  // null, binary, discarded
      return std::nullopt;
  }
}

// Declared ahead because lists and dictionaries recurse through both functions.
std::optional<json> toPlain(const Value& value, std::size_t depth);

// Any member that cannot be carried makes the whole dictionary absent: writing refuses where
// reading plain JSON would only leave the member out.
std::optional<json> toPlainDictionary(const Value::Dictionary& dictionary, std::size_t depth) {
  if (nestsTooDeep(depth)) return std::nullopt;
  json out = json::object();
  for (const auto& [key, item] : dictionary) {
    auto plain = toPlain(item, depth + 1);
    if (!plain) return std::nullopt;
    out[key] = std::move(*plain);
  }
  return out;
}

std::optional<json> toPlain(const Value& value, std::size_t depth) {
  switch (value.kind()) {
    case Value::Kind::Text:
      return json(*value.text());
    case Value::Kind::Integer:
      return json(*value.integer());
    case Value::Kind::Double: {
      const double d = *value.real();
      // JSON numbers cannot hold NaN or infinity, so such a double makes the value, and any list
      // or dictionary holding it, absent.
      if (!std::isfinite(d)) return std::nullopt;
      return json(d);
    }
    case Value::Kind::Flag:
      return json(*value.flag());
    case Value::Kind::Date:
    // Plain JSON has no form for these kinds.
    case Value::Kind::Bytes:
      return std::nullopt;
    case Value::Kind::List: {
      if (nestsTooDeep(depth)) return std::nullopt;
      json out = json::array();
      for (const auto& item : *value.list()) {
        auto plain = toPlain(item, depth + 1);
        if (!plain) return std::nullopt;
        out.push_back(std::move(*plain));
      }
      return out;
    }
    case Value::Kind::Dictionary:
      return toPlainDictionary(*value.dictionary(), depth);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Value> fromPlainJson(const json& j) {
  return fromPlain(j, 0);
}

std::optional<json> toPlainJson(const Value& value) {
  return toPlain(value, 0);
}

// Writes a dictionary without wrapping it in a Value first; its depth counts as for a top-level
// dictionary value.
std::optional<json> toPlainJson(const Value::Dictionary& dictionary) {
  return toPlainDictionary(dictionary, 0);
}

}  // namespace tarvolin::platform
