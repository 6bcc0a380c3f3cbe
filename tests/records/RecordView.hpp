// Records seen as JSON, so a reader's result can be compared with a table of expectations:
// absent is null, a number object is {"int"|"double"|"float": value} (its kind matters), a
// list of doubles is an array.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvolin/NumberObject.hpp"

namespace tarvolin::testing {

using Json = nlohmann::json;

inline Json view(const std::string& text) {
  return text;
}
inline Json view(bool flag) {
  return flag;
}
inline Json view(const std::vector<double>& numbers) {
  return numbers;
}
inline Json view(const NumberObject& number) {
  switch (number.kind()) {
    case NumberObject::Kind::Integer:
      return {{"int", number.int64Value()}};
    case NumberObject::Kind::Double:
      return {{"double", number.doubleValue()}};
    case NumberObject::Kind::Float:
      return {{"float", number.floatValue()}};
  }
  return nullptr;
}
template <class T>
Json view(const std::optional<T>& value) {
  return value ? view(*value) : Json(nullptr);
}
template <class Record, class ViewOf>
Json view(const std::vector<Record>& records, ViewOf viewOf) {
  Json list = Json::array();
  for (const auto& record : records) list.push_back(viewOf(record));
  return list;
}

/// One reply and what reading it changes from the record's defaults.
struct ReaderCase {
  const char* name;
  const char* input;
  const char* changes;  // fields that differ from the defaults, in the record's view
};

/// Reads each case's input with `read` and compares its view with the defaults updated by the
/// case's changes.
template <class Read, class ViewOf>
void expectReads(const Json& defaults, std::span<const ReaderCase> cases, Read read,
                 ViewOf viewOf) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json want = defaults;
    want.update(Json::parse(c.changes));
    EXPECT_EQ(viewOf(read(Json::parse(c.input))), want) << "input: " << c.input;
  }
}

}  // namespace tarvolin::testing
