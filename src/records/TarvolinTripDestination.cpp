/*
 * Builds a destination through the shared end-point read, so it parses exactly as an origin does.
 */
#include "tarvolin/TarvolinTripDestination.hpp"

namespace tarvolin {

TarvolinTripDestination TarvolinTripDestination::fromDictionary(const nlohmann::json& dictionary) {
  TarvolinTripDestination destination;
  destination.read(dictionary);
  return destination;
}

}  // namespace tarvolin
