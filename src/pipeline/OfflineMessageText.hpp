// The text of a location message rebuilt from a queued row, written straight into a buffer the
// caller reuses: the same bytes as the message dictionary the row gives
// (MqttOfflineLocationUtils::offlineLocationParameter) written as pretty-printed JSON, without
// making the dictionary or a JSON document per row. The keys the options select, their order
// and the values that do not come from the row (library version, mode, meta-data) are laid out
// once, when the options are read; a row then only adds its own values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/LocationUtilsMessage.hpp"
#include "platform/objectstore/ManagedObjectModel.hpp"

namespace tarvolin {

class OfflineMessageText {
 public:
  /// The layout of the messages the options make.
  explicit OfflineMessageText(const LocationUtils::MessageOptions& options);

  /// Writes the message of a row (values by MqttLocationColumn) into `text`, replacing what it
  /// held. False when the message cannot be written as JSON (a number it carries is not finite,
  /// or the meta-data holds something JSON cannot carry); `text` is then unspecified.
  bool write(const std::vector<platform::AttributeValue>& row, std::string& text) const;

 private:
  struct Entry {
    std::string opening;                // `  "key": `
    std::optional<std::size_t> column;  // the row's value, or else
    std::string fixed;                  // this text
  };

  std::vector<Entry> entries_;  // in the order the keys are written
  bool writable_ = true;
};

}  // namespace tarvolin
