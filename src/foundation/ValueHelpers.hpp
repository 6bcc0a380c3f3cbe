// Small conversions shared by every subsystem: rounding, integer conversion, text clean-up,
// time stamps and their parsing, hexadecimal text, the time-zone offset and JSON text. All are
// stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Dispatch.hpp"
#include "platform/storage/Value.hpp"

namespace tarvolin {

/// x rounded to four decimal places, halves away from zero (3.14159265 gives 3.1416).
double roundToInt(double x);

/// The integer part of x when -2^63 <= x < 2^63; 0 otherwise, also for NaN and infinities.
std::int64_t toInt(double x);

/// A double as log lines write it: the shortest text that reads back exactly, with ".0" on a
/// whole value ("65.0", "10.9"); exponent form from 1e16 up and below 1e-4 ("1e+16"); "inf",
/// "-inf" and "nan" for the values that are not finite.
std::string decimalText(double x);

/// The text without its U+0020 spaces; tabs, line breaks and other white space stay.
std::string whiteSpacesRemoved(std::string_view text);

/// True when the text is well-formed UTF-8: no stray or missing continuation byte, no overlong
/// form, no surrogate, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

/// True when the text is absent or empty.
bool isNilOrEmpty(const std::optional<std::string>& text);

/// The time stamp "yyyy-MM-dd'T'HH:mm:ss.SSS" in UTC followed by "Z", milliseconds floored.
std::string iso8601(platform::Date date);

/// The moment a time stamp of the form "yyyy-MM-dd'T'HH:mm:ss.SSSXXXXX" denotes ("Z", "+hh:mm"
/// or "+hh:mm:ss" as the zone), read on the Gregorian calendar with fixed, locale-independent
/// digits, exactly as iso8601 writes it; absent when the text does not have that form, names
/// no real date or time, or a moment a date cannot hold (before 1677-09-21 or after 2262-04-11).
std::optional<platform::Date> getDate(std::string_view text);

/// Each byte as two lower-case hexadecimal digits, no separator.
std::string hexString(std::span<const std::uint8_t> bytes);
/// The same for a buffer that is still being filled (the location id).
inline std::string hexDataString(std::span<const std::uint8_t> bytes) {
  return hexString(bytes);
}

/// A sign, two digits of hours and two of minutes, e.g. "+0530" for 19800 seconds. The sign is
/// the offset's own, so -1800 seconds gives "-0030".
std::string offsetFromUTC(std::int64_t secondsFromGMT);

enum class JsonLayout { pretty, compact };

/// The dictionary as JSON text, pretty-printed (two-space indent) or compact (no blanks or line
/// breaks); absent when it holds a value that JSON cannot carry (a date, bytes, a double that is
/// not finite). Text that is not valid UTF-8 is written with the bad bytes replaced.
std::optional<std::string> jsonString(const platform::Value::Dictionary& dictionary,
                                      JsonLayout layout = JsonLayout::pretty);
/// A JSON document as text in the layout, with the same rules.
std::optional<std::string> jsonText(const nlohmann::json& document, JsonLayout layout);

/// Runs `work` on the background queue and returns at once; after the work, `completion` is
/// scheduled on the main queue `delaySeconds` later (a negative or non-finite delay counts as
/// none). Either may be empty.
void background(double delaySeconds = 0, platform::Task work = {}, platform::Task completion = {});

}  // namespace tarvolin
