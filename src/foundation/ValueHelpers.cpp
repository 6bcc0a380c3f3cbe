/*
 * Each conversion here works only on its arguments and library calls, except background, which
 * schedules work onto the environment's queues. getDate validates a fixed-position time stamp
 * through the digits, literal and zoneOffset helpers. It then turns the result into a UTC moment,
 * the reverse of what iso8601 writes. jsonString converts a dictionary to a JSON document and
 * passes it to jsonText, which handles the layout and encoding errors.
 */
#include "foundation/ValueHelpers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/Environment.hpp"

namespace tarvolin {

// Scales to ten-thousandths, rounds to a whole number and scales back: 1.23456 gives 12345.6, then
// 12346, then 1.2346.
double roundToInt(double x) {
  return std::round(x * 10000.0) / 10000.0;
}

std::int64_t toInt(double x) {
  return platform::truncatedInteger(x);
}

std::string decimalText(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  const double magnitude = std::fabs(x);
  // Zero is kept out of exponent form, so 0.0 is written in fixed form and becomes "0.0".
  const bool exponent = magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16);
  std::array<char, 64> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  // When to_chars fails, the end pointer is taken as the buffer start, so the text is empty.
  std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
  // Fixed form without a precision writes the shortest exact text, which has no point for a whole
  // value: 65 gives "65", then "65.0". Exponent form gets no suffix.
  if (!exponent && text.find('.') == std::string::npos) text += ".0";
  return text;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // A byte below 0x80 is a one-byte character; any other byte starts a sequence that is checked
    // as a whole.
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The sequence's length and the range its second byte must lie in (which rules out overlong
    // forms, surrogates and values above U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is rejected before any of its bytes are read.
    if (text.size() - i < length) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    // The bytes after the second must all have the form 10xxxxxx.
    for (std::size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string whiteSpacesRemoved(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Only the plain space is dropped.
    if (c != ' ') out += c;
  }
  return out;
}

bool isNilOrEmpty(const std::optional<std::string>& text) {
  return !text || text->empty();
}

std::string iso8601(platform::Date date) {
  return platform::iso8601(date);
}

namespace {

// Reads exactly `count` ASCII digits at `pos`; locale-independent on purpose.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  // Fails without reading when fewer than count characters remain; count is at most 4 here, so out
  // cannot overflow.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

bool literal(std::string_view text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

// The zone part: "Z", "+hh:mm" or "+hh:mm:ss" (either sign); the offset east of UTC in seconds.
std::optional<int> zoneOffset(std::string_view zone) {
  // Example: "-05:30" has six characters, h is 5 and m is 30, so 19800 becomes -19800.
  if (zone == "Z") return 0;
  if (zone.size() != 6 && zone.size() != 9) return std::nullopt;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  int h = 0, m = 0, s = 0;
  if (!digits(zone, 1, 2, h) || !literal(zone, 3, ':') || !digits(zone, 4, 2, m)) {
    return std::nullopt;
  }
  if (zone.size() == 9 && (!literal(zone, 6, ':') || !digits(zone, 7, 2, s))) return std::nullopt;
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  const int offset = h * 3600 + m * 60 + s;
  return zone[0] == '-' ? -offset : offset;
}

}  // namespace

std::optional<platform::Date> getDate(std::string_view text) {
  using namespace std::chrono;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  // Every field sits at a fixed position, so a missing leading zero or any other separator fails
  // the match; the zone starts at index 23.
  const bool shaped = digits(text, 0, 4, y) && literal(text, 4, '-') && digits(text, 5, 2, mo) &&
                      literal(text, 7, '-') && digits(text, 8, 2, d) && literal(text, 10, 'T') &&
                      digits(text, 11, 2, h) && literal(text, 13, ':') && digits(text, 14, 2, mi) &&
                      literal(text, 16, ':') && digits(text, 17, 2, s) && literal(text, 19, '.') &&
                      digits(text, 20, 3, ms);
  if (!shaped) return std::nullopt;
  const auto offset = zoneOffset(text.substr(23));
  if (!offset) return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // year_month_day::ok rejects a day the month does not have, such as 30 February; the time fields
  // are range-checked by hand.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // Subtracting the zone offset turns local time into UTC: "+01:00" gives a moment 3600 seconds
  // earlier than the same clock time in "Z".
  const sys_seconds whole = sys_days(date) + hours(h) + minutes(mi) + seconds(s) - seconds(*offset);
  return platform::dateFrom(whole, milliseconds(ms));
}

std::string hexString(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high four bits are written first, so byte 0xA7 gives "a7".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string offsetFromUTC(std::int64_t secondsFromGMT) {
  // Example: for -1800, h is llabs(0), which is 0, and m is llabs(-30) % 60, which is 30; west is
  // true, so the text is "-0030".
  const long long h = std::llabs(secondsFromGMT / 3600);  // cut toward zero
  const long long m = std::llabs(secondsFromGMT / 60) % 60;
  // The sign comes from the offset itself: between -1 h and 0 the hours are 0 but it is west.
  const bool west = secondsFromGMT < 0 && (h != 0 || m != 0);
  // Written by hand: every stored or published position carries it.
  std::string text(1, west ? '-' : '+');
  for (const long long part : {h, m}) {
    // Pads each part to two digits; an hour value of 100 or more is written with all its digits.
    if (part < 10) text += '0';
    text += std::to_string(part);
  }
  return text;
}

std::optional<std::string> jsonString(const platform::Value::Dictionary& dictionary,
                                      JsonLayout layout) {
  const auto json = platform::toPlainJson(dictionary);
  if (!json) return std::nullopt;
  return jsonText(*json, layout);
}

std::optional<std::string> jsonText(const nlohmann::json& document, JsonLayout layout) {
  try {
    // An indent of -1 makes nlohmann write compact text. The replace handler substitutes invalid
    // UTF-8 instead of throwing; any other exception from dump gives an absent result.
    return document.dump(layout == JsonLayout::pretty ? 2 : -1, ' ', false,
                         nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void background(double delaySeconds, platform::Task work, platform::Task completion) {
  // Bounded so the conversion to nanoseconds cannot overflow.
  constexpr double kMaxDelay = 86400.0 * 365;
  const double delay =
      std::isfinite(delaySeconds) && delaySeconds > 0 ? std::min(delaySeconds, kMaxDelay) : 0.0;
  platform::Environment::current().backgroundQueue()->async(
      [delay, work = std::move(work), completion = std::move(completion)]() mutable {
        // The completion is scheduled only once the work has returned, and only when it is
        // non-empty.
        if (work) work();
        if (!completion) return;
        const auto wait =
            std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay));
        platform::Environment::current().mainQueue()->asyncAfter(wait, std::move(completion));
      });
}

}  // namespace tarvolin
