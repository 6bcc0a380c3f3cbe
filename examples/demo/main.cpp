// tarvolin-demo: the library's main job on one machine (see demoUsage()).
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "demo/DemoOptions.hpp"
#include "demo/DemoRun.hpp"
#include "demo/Interruption.hpp"

int main(int argc, char** argv) {
  using namespace tarvolin::demo;
  const auto outcome = readDemoOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (outcome.help) {
    std::cout << demoUsage();
    return 0;
  }
  const std::string error = outcome.options ? optionsProblem(*outcome.options) : outcome.error;
  if (!error.empty()) {
    std::cerr << "tarvolin-demo: " << error << "\n\n" << demoUsage();
    return kUsageError;
  }
  // A peer that goes away must not end the demo; Ctrl-C ends it without leaving its backend or
  // its secrets behind. Both before the run starts any thread.
  ::signal(SIGPIPE, SIG_IGN);
  interruption::watch();
  return runDemo(*outcome.options, std::cout, ::isatty(STDOUT_FILENO) == 1);
}
