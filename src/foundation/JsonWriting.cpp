/*
 * Writes compact JSON by appending to a caller's string instead of building a document. Strings
 * take a fast path for plain ASCII, and any text holding invalid UTF-8 goes to nlohmann::json so
 * that its replacement bytes match. Doubles also go through nlohmann::json for its shortest
 * digits, while integers use std::to_chars. Dictionaries and lists recurse through appendPlainAt
 * with a depth counter and refuse dates, bytes and too-deep nesting, leaving whatever was already
 * appended in place.
 */
#include "foundation/JsonWriting.hpp"

#include <charconv>
#include <cmath>
#include <exception>

#include "foundation/ValueHelpers.hpp"
#include "platform/storage/JsonText.hpp"

namespace tarvolin::json_writing {

namespace {

// Declared ahead because this function and appendDictionaryAt call each other.
bool appendPlainAt(std::string& out, const platform::Value& value, std::size_t depth);

// The nesting rule of platform::toPlainJson: a list or dictionary at this depth or deeper has
// no plain form.
bool nestsTooDeep(std::size_t depth) {
  // Depth counts the containers above this one, with the outer dictionary at 0, so containers at
  // depths 0 through kJsonNestingLimit - 1 are written.
  return depth >= platform::kJsonNestingLimit;
}

bool appendDictionaryAt(std::string& out, const platform::Value::Dictionary& dictionary,
                        std::size_t depth) {
  // Checked before '{' so that a refused level adds nothing of its own.
  if (nestsTooDeep(depth)) return false;
  out.push_back('{');
  bool first = true;
  for (const auto& [key, item] : dictionary) {
    if (!appendKey(out, key, first) || !appendPlainAt(out, item, depth + 1)) return false;
    first = false;
  }
  out.push_back('}');
  return true;
}

bool appendPlainAt(std::string& out, const platform::Value& value, std::size_t depth) {
  using Kind = platform::Value::Kind;
  switch (value.kind()) {
    case Kind::Text:
      return appendString(out, *value.text());
    case Kind::Integer:
      appendNumber(out, *value.integer());
      return true;
    case Kind::Double:
      return appendNumber(out, *value.real());
    case Kind::Flag:
      appendFlag(out, *value.flag());
      return true;
    case Kind::Date:
    // These kinds have no plain JSON form, so the whole dictionary is refused.
    case Kind::Bytes:
      return false;
    case Kind::List: {
      if (nestsTooDeep(depth)) return false;
      out.push_back('[');
      bool first = true;
      for (const auto& item : *value.list()) {
        if (!first) out.push_back(',');
        if (!appendPlainAt(out, item, depth + 1)) return false;
        first = false;
      }
      out.push_back(']');
      return true;
    }
    case Kind::Dictionary:
      return appendDictionaryAt(out, *value.dictionary(), depth);
  }
  return false;
}

}  // namespace

bool appendString(std::string& out, std::string_view text) {
  // Most texts are plain ASCII with nothing to escape: copied as they are.
  std::size_t plain = 0;
  while (plain < text.size()) {
    const auto c = static_cast<unsigned char>(text[plain]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
    ++plain;
  }
  if (plain == text.size()) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return true;
  }
  // The bytes before `plain` are ASCII and already valid, so only the rest is checked; on failure
  // the whole text goes through nlohmann::json, whose dump can throw, for example when memory runs
  // out.
  if (!isValidUtf8(text.substr(plain))) {
    // Rare: the JSON library's own replacement, so the bytes are the ones it writes.
    try {
      out += nlohmann::json(std::string(text))
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const std::size_t first = plain;  // the first byte that is not plain
  plain = 0;                        // from here: the start of the bytes not yet copied
  for (std::size_t i = first; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up, multibyte UTF-8 included, stay in the pending run, and an escapable byte
    // first flushes that run. For a"b, the quote at index 1 flushes "a", writes \" and moves
    // `plain` to 2.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    out.push_back('\\');
    switch (c) {
      case '\b':
        out.push_back('b');
        break;
      case '\t':
        out.push_back('t');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '"':
      case '\\':
        out.push_back(static_cast<char>(c));
        break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  // Copies the run after the last escape, or the whole tail when none was needed.
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
  return true;
}

bool appendKey(std::string& out, std::string_view key, bool first) {
  if (!first) out.push_back(',');
  if (!appendString(out, key)) return false;
  out.push_back(':');
  return true;
}

bool appendNumber(std::string& out, double value) {
  // Checked first so that a non-finite number appends nothing.
  if (!std::isfinite(value)) return false;
  // The JSON library's own shortest form, so the digits are the ones its dump writes.
  try {
    out += nlohmann::json(value).dump();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void appendNumber(std::string& out, std::int64_t value) {
  // 24 bytes hold the longest int64 text (20 characters for the minimum with its sign), so
  // to_chars cannot run out of room.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

void appendFlag(std::string& out, bool value) {
  out.append(value ? "true" : "false");
}

bool appendPlain(std::string& out, const platform::Value::Dictionary& dictionary) {
  return appendDictionaryAt(out, dictionary, 0);
}

}  // namespace tarvolin::json_writing
