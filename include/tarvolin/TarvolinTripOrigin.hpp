// One origin of a trip (an element of the "origins" of a created or detailed trip).
#pragma once

#include "tarvolin/TarvolinTripEndPoint.hpp"

namespace tarvolin {

class TarvolinTripOrigin final : public TarvolinTripEndPoint {
 public:
  /// Reads one element of "origins"; never fails.
  static TarvolinTripOrigin fromDictionary(const nlohmann::json& dictionary);

 private:
  TarvolinTripOrigin() = default;
};

}  // namespace tarvolin
