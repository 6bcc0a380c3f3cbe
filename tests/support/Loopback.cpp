/*
 * Builds an HTTP URL on the loopback port that freeLoopbackPort returns.
 */
#include "support/Loopback.hpp"

namespace tarvolin::testing {

std::string closedPortUrl() {
  return "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
}

}  // namespace tarvolin::testing
