// Compact JSON written straight into a text the caller reuses, without building a document
// first: byte for byte what nlohmann::json's compact dump (ensure_ascii off, invalid UTF-8
// replaced by U+FFFD) writes for the same values. The message of every position is written this
// way. Each function appends to `out`; one that answers false may have appended part of a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/storage/Value.hpp"

namespace tarvolin::json_writing {

/// The text as a JSON string: quotes, the escapes JSON needs, bytes that are not UTF-8 replaced.
/// False only when memory ran out.
bool appendString(std::string& out, std::string_view text);
/// `"key":`, preceded by a comma unless `first`.
bool appendKey(std::string& out, std::string_view key, bool first);
/// The shortest text that reads back as the same double; false, with nothing appended, for a
/// number that is not finite (JSON has none).
bool appendNumber(std::string& out, double value);
void appendNumber(std::string& out, std::int64_t value);
void appendFlag(std::string& out, bool value);
/// The dictionary as platform::toPlainJson turns it into JSON; false when that gives none (a
/// date, bytes, a number that is not finite, nesting beyond the JSON reader's limit).
bool appendPlain(std::string& out, const platform::Value::Dictionary& dictionary);

}  // namespace tarvolin::json_writing
