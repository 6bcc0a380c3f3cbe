/*
 * Implements the strict key readers. Each one looks the key up through member, which turns a
 * non-object or a missing key into nullptr, and then accepts only the JSON kind it wants.
 * nlohmann::json keeps numbers as unsigned, signed or floating, and asDouble brings them together
 * under a Conversion rule. The whole-integer, single-precision and coordinate readers build on
 * asDouble or on the same kind checks. Every get is preceded by its matching is_ check, so a value
 * of the wrong kind never throws.
 */
#include "records/RecordReading.hpp"

#include <cmath>
#include <limits>

namespace tarvolin::records {

namespace {

// These are exact doubles for the first values outside the int64 and uint64 ranges. Comparing
// against them before casting avoids converting an out-of-range double, which is undefined.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

}  // namespace

const Json* member(const Json& dictionary, std::string_view key) {
  if (!dictionary.is_object()) return nullptr;
  const auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &*it;
}

std::optional<std::string> readText(const Json& dictionary, std::string_view key) {
  const Json* value = member(dictionary, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

bool readFlag(const Json& dictionary, std::string_view key) {
  const Json* value = member(dictionary, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::optional<double> asDouble(const Json& value, Conversion conversion) {
  if (value.is_number_float()) return value.get<double>();
  if (value.is_number_unsigned()) {
    // Under Exact, a whole number is kept only if its double converts back to the same integer.
    // For example, 2^53 + 1 becomes 2^53, the round trip gives 2^53, and the value is refused.
    // uint64 max rounds up to 2^64 and is caught by the first comparison.
    const auto whole = value.get<std::uint64_t>();
    const auto real = static_cast<double>(whole);
    // The round trip is defined only below 2^64; 2^64 itself is not a uint64.
    if (conversion == Conversion::Exact &&
        (real >= kTwoTo64 || static_cast<std::uint64_t>(real) != whole)) {
      return std::nullopt;
    }
    return real;
  }
  if (value.is_number_integer()) {
    const auto whole = value.get<std::int64_t>();
    const auto real = static_cast<double>(whole);
    // This is the same test for signed values. int64 max rounds up to 2^63 and is refused before
    // the cast. Negative values go down to -2^63, which a double holds exactly.
    if (conversion == Conversion::Exact &&
        (real >= kTwoTo63 || static_cast<std::int64_t>(real) != whole)) {
      return std::nullopt;
    }
    return real;
  }
  // Strings, booleans, null, objects and arrays are not numbers here.
  return std::nullopt;
}

std::optional<double> readDouble(const Json& dictionary, std::string_view key,
                                 Conversion conversion) {
  const Json* value = member(dictionary, key);
  return value == nullptr ? std::nullopt : asDouble(*value, conversion);
}

std::optional<std::int64_t> readWholeInteger(const Json& dictionary, std::string_view key) {
  const Json* value = member(dictionary, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto whole = value->get<std::uint64_t>();
    // An unsigned value above int64 max, such as 2^63, is refused rather than wrapped to a
    // negative.
    if (whole > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double real = value->get<double>();
    // A float value counts only when it is finite, whole and inside [-2^63, 2^63) exclusive of the
    // lower end. For example, 12.0 gives 12, while 12.5, NaN and 1e19 are absent. Testing the
    // range before the cast keeps the cast defined.
    if (!std::isfinite(real) || std::trunc(real) != real || real < -kTwoTo63 || real >= kTwoTo63) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(real);
  }
  return std::nullopt;
}

std::optional<float> readSingle(const Json& dictionary, std::string_view key) {
  // The nearest conversion applies, so a large integer is rounded to a double first and only then
  // narrowed.
  const auto real = readDouble(dictionary, key);
  if (!real) return std::nullopt;
  // Converting a finite double beyond the float range is undefined; such a value is refused.
  if (std::isfinite(*real) && std::fabs(*real) > std::numeric_limits<float>::max()) {
    return std::nullopt;
  }
  return static_cast<float>(*real);
}

std::optional<std::vector<double>> readNestedCoordinates(const Json& dictionary,
                                                         std::string_view outerKey,
                                                         Conversion conversion) {
  const Json* outer = member(dictionary, outerKey);
  if (outer == nullptr) return std::nullopt;
  const Json* list = member(*outer, "coordinates");
  // The list must sit inside an object under outerKey. Because member answers nullptr for a
  // non-object, a list placed directly under outerKey counts as absent.
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<double> numbers;
  numbers.reserve(list->size());
  for (const Json& element : *list) {
    const auto number = asDouble(element, conversion);
    // One non-number element, or under Exact one inexact number, makes the whole list absent
    // rather than shorter.
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

bool isListOfObjects(const Json* value) {
  // An empty array passes, since it has no element that could fail.
  if (value == nullptr || !value->is_array()) return false;
  for (const Json& element : *value) {
    if (!element.is_object()) return false;
  }
  return true;
}

}  // namespace tarvolin::records
