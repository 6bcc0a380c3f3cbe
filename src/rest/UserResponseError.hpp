// The error object inside a REST reply.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarvolin {

class UserResponseError {
 public:
  /// Reads "ErrorCode" and "ErrorMessage" (texts). A key that is missing or of another kind
  /// leaves its field absent; never fails, also when the argument is not an object.
  static UserResponseError fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;

 private:
  UserResponseError() = default;
};

}  // namespace tarvolin
