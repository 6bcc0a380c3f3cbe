// The envelope of the SDK-token exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarvolin {

class OAuthResponse {
 public:
  /// Reads "code", "msg" and "status" as ServerResponse does, `sdk_Token` from the text
  /// "sdk_token" of the object under "data", and `errorCode` from the text "ErrorCode" of the
  /// object under "error". Missing or mistyped values stay absent; never fails.
  static OAuthResponse fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::int64_t> code;
  std::optional<std::string> sdk_Token;
  std::optional<std::string> msg;
  std::optional<bool> status;
  std::optional<std::string> errorCode;

 private:
  OAuthResponse() = default;
};

}  // namespace tarvolin
