// The library's fields of an opened push notification's user info.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarvolin {

class NotificationResponse {
 public:
  /// Reads "cid" (the campaign id) and "type" as texts; missing or mistyped stay absent. Never
  /// fails.
  static NotificationResponse fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::string> cid;
  std::optional<std::string> type;

 private:
  NotificationResponse() = default;
};

}  // namespace tarvolin
