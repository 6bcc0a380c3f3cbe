// One destination of a trip (an element of the "destinations" of a created or detailed trip).
#pragma once

#include "tarvolin/TarvolinTripEndPoint.hpp"

namespace tarvolin {

class TarvolinTripDestination final : public TarvolinTripEndPoint {
 public:
  /// Reads one element of "destinations"; never fails.
  static TarvolinTripDestination fromDictionary(const nlohmann::json& dictionary);

 private:
  TarvolinTripDestination() = default;
};

}  // namespace tarvolin
