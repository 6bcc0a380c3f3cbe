// The envelope of the active-trips reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rest/UserResponseError.hpp"
#include "tarvolin/TarvolinTrip.hpp"

namespace tarvolin {

class ActiveTripResponse {
 public:
  /// Reads the envelope as ServerResponse does; `trips` holds one trip per element when "data"
  /// is a list of objects only, and is empty otherwise (missing, not a list, or any element
  /// that is not an object). Never fails.
  static ActiveTripResponse fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::int64_t> code;
  std::vector<TarvolinTrip> trips;
  std::optional<std::string> msg;
  std::optional<bool> status;
  std::optional<UserResponseError> error;

 private:
  ActiveTripResponse() = default;
};

}  // namespace tarvolin
