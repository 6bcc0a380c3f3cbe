// Reading one key of a reply's object with the strict kinds every record uses: a boolean is not
// a number, a number written as text is not a number, and null is a value of another kind. Each
// reader answers "absent" for a missing key or a value of another kind, and never throws (also
// when the argument is not an object at all).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvolin::records {

using Json = nlohmann::json;

/// The value under the key; nullptr when the argument is not an object or lacks the key.
const Json* member(const Json& dictionary, std::string_view key);

std::optional<std::string> readText(const Json& dictionary, std::string_view key);
/// A boolean; false for anything else.
bool readFlag(const Json& dictionary, std::string_view key);

/// How a number must convert to be taken as a double.
enum class Conversion {
  Nearest,  // any number, as the nearest double
  Exact,    // only a number the double holds exactly (an integer beyond 2^53 may not be)
};

/// A number as a double.
std::optional<double> asDouble(const Json& value, Conversion conversion = Conversion::Nearest);
std::optional<double> readDouble(const Json& dictionary, std::string_view key,
                                 Conversion conversion = Conversion::Nearest);
/// A number with a whole value within the signed 64-bit range (12 and 12.0, not 12.5).
std::optional<std::int64_t> readWholeInteger(const Json& dictionary, std::string_view key);
/// A number narrowed to the nearest single-precision value; absent beyond that range.
std::optional<float> readSingle(const Json& dictionary, std::string_view key);

/// The list under outerKey -> "coordinates" (an object holding the list), every element a
/// number, as doubles in the order received; absent in every other case.
std::optional<std::vector<double>> readNestedCoordinates(
    const Json& dictionary, std::string_view outerKey, Conversion conversion = Conversion::Nearest);

/// True for a list whose every element is an object (an empty list too).
bool isListOfObjects(const Json* value);

/// One record per element when the key holds a list of objects, in list order; an empty list
/// when it holds anything else (one element of another kind empties the whole list).
template <class Record>
std::vector<Record> readRecordList(const Json& dictionary, std::string_view key) {
  std::vector<Record> records;
  const Json* list = member(dictionary, key);
  if (!isListOfObjects(list)) return records;
  records.reserve(list->size());
  for (const Json& element : *list) records.push_back(Record::fromDictionary(element));
  return records;
}

}  // namespace tarvolin::records
