#include "pipeline/OfflineMessageText.hpp"

#include <map>

#include "foundation/JsonWriting.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/MqttLocationData.hpp"
#include "pipeline/TarvolinModel.hpp"

namespace tarvolin {

namespace {

// Pretty-printed JSON as the message writer lays it out: two spaces of indent, `"key": value`
// members separated by ",\n", keys in byte order.
constexpr std::string_view kIndent = "  ";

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
    json_writing::appendString(entry.opening, key);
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
      if (!json_writing::appendString(text, **optionalText)) return false;
    } else if (const double* real = value->real()) {
      if (!json_writing::appendNumber(text, *real)) return false;
    } else if (const auto* int16 = value->int16()) {
      json_writing::appendNumber(text, std::int64_t{*int16});
    } else {
      json_writing::appendFlag(text, *value->flag());
    }
  }
  text += "\n}";
  return true;
}

}  // namespace tarvolin
