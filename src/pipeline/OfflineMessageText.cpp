#include "pipeline/OfflineMessageText.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include "foundation/SettingsKeys.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/MqttLocationData.hpp"
#include "pipeline/TarvolinModel.hpp"

namespace tarvolin {

namespace {

// Pretty-printed JSON as the message writer lays it out: two spaces of indent, `"key": value`
// members separated by ",\n", keys in byte order.
constexpr std::string_view kIndent = "  ";

/// A text as a JSON string, as the JSON writer escapes it (invalid UTF-8 replaced). Plain
/// printable ASCII, the usual case, is copied as it is.
void appendString(std::string& out, const std::string& text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// A finite double as the JSON writer formats it (shortest form that reads back, ".0" on whole
/// numbers): its own formatting routine, so that the bytes cannot differ.
void appendDouble(std::string& out, double value) {
  std::array<char, 64> buffer{};
  char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), end);
}

void appendInteger(std::string& out, std::int64_t value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

/// The value as it stands after `"key": ` in a member of the top-level object.
std::optional<std::string> memberValue(const nlohmann::json& value) {
  // Written inside an object of its own, so nested values get the indent of a member.
  const std::string key = "v";
  auto text = jsonText(nlohmann::json{{key, value}}, JsonLayout::pretty);
  const std::string before = "{\n" + std::string(kIndent) + "\"" + key + "\": ";
  const std::string after = "\n}";
  if (!text || !text->starts_with(before) || !text->ends_with(after)) return std::nullopt;
  return text->substr(before.size(), text->size() - before.size() - after.size());
}

}  // namespace

OfflineMessageText::OfflineMessageText(const LocationUtils::MessageOptions& options) {
  // The same keys as the message dictionary: the base keys, the selected fields, "meta-data".
  std::map<std::string, Entry> byKey;
  const auto fromRow = [&](const std::string& key, std::size_t column) {
    byKey[key].column = column;
  };
  fromRow("longitude", MqttLocationColumn::longitude);
  fromRow("latitude", MqttLocationColumn::latitude);
  byKey["sdk_version"].fixed = nlohmann::json(kSDKVersion).dump();
  byKey["publish_only"].fixed = options.publishSave ? "false" : "true";
  fromRow("location_id", MqttLocationColumn::location_id);
  // A field's key is its column's name.
  const auto* entity = TarvolinModel::model()->entity(MqttLocationData::entityName);
  for (std::size_t i = 0; i < LocationUtils::kMessageFieldCount; ++i) {
    if (!options.sends(i)) continue;
    const std::string key = LocationUtils::kMessageFields[i].key;
    if (const auto column = entity ? entity->attributeIndex(key) : std::nullopt) {
      fromRow(key, *column);
    }
  }
  if (!options.metaData.empty()) {
    const auto plain = platform::toPlainJson(options.metaData);
    auto text = plain ? memberValue(*plain) : std::nullopt;
    if (!text) writable_ = false;
    byKey["meta-data"].fixed = text.value_or("");
  }
  for (auto& [key, entry] : byKey) {
    entry.opening = std::string(kIndent);
    appendString(entry.opening, key);
    entry.opening += ": ";
    entries_.push_back(std::move(entry));
  }
}

bool OfflineMessageText::write(const std::vector<platform::AttributeValue>& row,
                               std::string& text) const {
  text.clear();
  if (!writable_) return false;
  text += "{\n";
  bool first = true;
  for (const auto& entry : entries_) {
    const platform::AttributeValue* value = nullptr;
    if (entry.column) {
      if (*entry.column >= row.size()) continue;
      value = &row[*entry.column];
      // An absent text is not in the message.
      if (const auto* optionalText = value->text(); optionalText && !*optionalText) continue;
    }
    if (!first) text += ",\n";
    first = false;
    text += entry.opening;
    if (!value) {
      text += entry.fixed;
    } else if (const auto* optionalText = value->text()) {
      appendString(text, **optionalText);
    } else if (const double* real = value->real()) {
      if (!std::isfinite(*real)) return false;
      appendDouble(text, *real);
    } else if (const auto* int16 = value->int16()) {
      appendInteger(text, *int16);
    } else {
      text += *value->flag() ? "true" : "false";
    }
  }
  text += "\n}";
  return true;
}

}  // namespace tarvolin
