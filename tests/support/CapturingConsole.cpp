/*
 * Makes a capturing console, sets it as the environment's console, and returns it for reading.
 */
#include "support/CapturingConsole.hpp"

#include "platform/Environment.hpp"

namespace tarvolin::testing {

std::shared_ptr<CapturingConsole> installCapturingConsole() {
  auto console = std::make_shared<CapturingConsole>();
  platform::Environment::current().setConsole(console);
  return console;
}

}  // namespace tarvolin::testing
