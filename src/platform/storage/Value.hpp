// A typed settings value: the kinds a defaults suite can hold. Kinds are strict: a flag is not
// an integer and a numeric text is not a number; the typed accessors answer "absent" for a
// value of another kind.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/Clock.hpp"

namespace tarvolin::platform {

using Bytes = std::vector<std::uint8_t>;

class Value {
 public:
  enum class Kind { Text, Integer, Double, Flag, Date, Bytes, List, Dictionary };
  using List = std::vector<Value>;
  using Dictionary = std::map<std::string, Value>;

  Value() : data_(std::string()) {}
  Value(std::string text) : data_(std::move(text)) {}
  Value(const char* text) : data_(std::string(text)) {}
  Value(bool flag) : data_(flag) {}
  Value(double number) : data_(number) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T number) : data_(static_cast<std::int64_t>(number)) {}
  Value(Date date) : data_(date) {}
  Value(Bytes bytes) : data_(std::move(bytes)) {}
  Value(List list) : data_(std::move(list)) {}
  Value(Dictionary dictionary) : data_(std::move(dictionary)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }

  const std::string* text() const { return std::get_if<std::string>(&data_); }
  std::optional<std::int64_t> integer() const { return get<std::int64_t>(); }
  std::optional<double> real() const { return get<double>(); }
  std::optional<bool> flag() const { return get<bool>(); }
  std::optional<Date> date() const { return get<Date>(); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&data_); }
  const List* list() const { return std::get_if<List>(&data_); }
  List* list() { return std::get_if<List>(&data_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&data_); }

  /// A number read as an integer: an integer as it is, a flag as 0 or 1, a double cut toward
  /// zero (0 when it is not a number or lies outside the integer range); absent for another kind.
  std::optional<std::int64_t> asInteger() const;

  /// The kind's name in the stored form ("text", "integer", "double", "flag", "date", "bytes",
  /// "list", "dictionary").
  static const char* kindName(Kind kind);

  bool operator==(const Value& other) const { return data_ == other.data_; }

  /// The stored form: {"kind": value} so the kind survives a reopen. Doubles that are not
  /// finite and dates are written so that they read back exactly.
  nlohmann::json toJson() const;
  /// Reads the stored form back; absent when the document is not of that form, or nests deeper
  /// than the stored form of a plain document within the JSON reader's limit can.
  static std::optional<Value> fromJson(const nlohmann::json& json);
  /// The same from stored text, parsed by the reader of outside JSON; absent when the text is
  /// not JSON or not of that form.
  static std::optional<Value> fromJsonText(std::string_view text);

 private:
  template <class T>
  std::optional<T> get() const {
    if (const T* value = std::get_if<T>(&data_)) return *value;
    return std::nullopt;
  }

  // The order follows Kind.
  std::variant<std::string, std::int64_t, double, bool, Date, Bytes, List, Dictionary> data_;
};

/// The double cut toward zero; 0 when it is not a number or lies outside [-2^63, 2^63).
std::int64_t truncatedInteger(double value);

/// Plain JSON as peers and the host write it: an integer becomes Integer (one beyond the signed
/// 64-bit range Double), another number Double, a boolean Flag, a string Text, an array List, an
/// object Dictionary. Null, an array with an element that cannot be represented (a list has no
/// holes) and arrays and objects nested deeper than the JSON reader's limit (kJsonNestingLimit)
/// give absent; such a member of an object is left out, so it reads as absent.
std::optional<Value> fromPlainJson(const nlohmann::json& json);

/// The value as plain JSON; absent when it holds something plain JSON cannot carry: a date,
/// bytes, a double that is not finite, or lists and dictionaries nested deeper than the JSON
/// reader's limit.
std::optional<nlohmann::json> toPlainJson(const Value& value);
std::optional<nlohmann::json> toPlainJson(const Value::Dictionary& dictionary);

}  // namespace tarvolin::platform
