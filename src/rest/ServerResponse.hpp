// The envelope of most REST replies: {"code", "msg", "status", "data", "error"}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "rest/UserResponseError.hpp"

namespace tarvolin {

class ServerResponse {
 public:
  /// Reads the envelope's keys with strict kinds: "code" a whole number (the text "200" is not
  /// one), "msg" a text, "status" a boolean, "error" an object. A key that is missing or of
  /// another kind leaves its field absent; never fails. "data" is left to the operations.
  static ServerResponse fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::int64_t> code;
  std::optional<std::string> msg;
  std::optional<bool> status;
  std::optional<UserResponseError> error;

 private:
  ServerResponse() = default;
};

}  // namespace tarvolin
