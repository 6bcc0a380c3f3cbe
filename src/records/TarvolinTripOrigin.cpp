/*
 * Builds an origin through the shared end-point read, the same parse a destination uses.
 */
#include "tarvolin/TarvolinTripOrigin.hpp"

namespace tarvolin {

TarvolinTripOrigin TarvolinTripOrigin::fromDictionary(const nlohmann::json& dictionary) {
  TarvolinTripOrigin origin;
  origin.read(dictionary);
  return origin;
}

}  // namespace tarvolin
