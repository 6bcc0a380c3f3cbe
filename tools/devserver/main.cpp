// tarvolin-devserver: the local development backend, until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "devserver/DevServer.hpp"

int main(int argc, char** argv) {
  using namespace tarvolin::devserver;
  // Reads the arguments after the program name. Warnings are printed even when help or an error
  // follows.
  const auto outcome = readConfig(std::vector<std::string>(argv + 1, argv + argc));
  for (const auto& warning : outcome.warnings) {
    std::cerr << "tarvolin-devserver: warning: " << warning << std::endl;
  }
  if (outcome.help) {
    std::cout << usage();
    return 0;
  }
  if (!outcome.config) {
    std::cerr << "tarvolin-devserver: " << outcome.error << "\n\n" << usage();
    // Exit status 2 means a bad command line, 1 a server that could not start, and 0 a normal
    // stop.
    return 2;
  }

  // Signals are taken by sigwait below, never by a thread of the server.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  // The mask is set before any server thread exists, so every thread inherits it and the signals
  // stay pending for sigwait. SIGPIPE is ignored so a write to a closed socket fails instead of
  // ending the process.
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::mutex logMutex;
  // Server threads can log at the same time, so logMutex keeps their lines whole.
  DevServer server(*outcome.config, [&logMutex](const std::string& line) {
    std::lock_guard lock(logMutex);
    std::cerr << "tarvolin-devserver: " << line << std::endl;
  });
  std::string error;
  if (!server.start(error)) {
    std::cerr << "tarvolin-devserver: " << error << std::endl;
    return 1;
  }
  std::cout << "tarvolin-devserver ready: rest " << server.restUrl()
            << ", broker ws://127.0.0.1:" << server.brokerPort()
            << "/mqtt, observers mqtt://127.0.0.1:" << server.mqttPort() << std::endl;

  int signal = 0;
  // Blocks until SIGINT or SIGTERM arrives, then stops the server before exiting.
  sigwait(&stopping, &signal);
  std::cerr << "tarvolin-devserver: stopping" << std::endl;
  server.stop();
  return 0;
}
