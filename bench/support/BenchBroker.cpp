/*
 * Runs a mosquitto broker for the benchmarks on two newly picked loopback ports, with its config
 * written into the scratch folder, and builds the addresses clients use for its websockets
 * listener.
 */
#include "support/BenchBroker.hpp"

namespace tarvolin::bench {

bool BenchBroker::start() {
  // A second start while the process runs keeps the ports it already has.
  if (process_.running()) return true;
  for (int tries = 0; tries < 5; ++tries) {
    tcpPort_ = peers::freeLoopbackPort();
    wsPort_ = peers::freeLoopbackPort();
    // Two picks can return the same port, and the two listeners need different ones. That attempt
    // is skipped, and a failed process start also moves on to fresh ports, up to five attempts in
    // all.
    if (tcpPort_ == wsPort_) continue;
    const std::string config =
        "per_listener_settings false\n"
        "persistence false\n"
        "log_dest stderr\n"
        "log_type error\n"
        "allow_anonymous true\n" +
        peers::mosquittoListener(tcpPort_, false) + peers::mosquittoListener(wsPort_, true);
    const auto file = folder_.path() / "mosquitto.conf";
    if (!peers::writeReadableFile(file, config)) return false;
    if (process_.start(file, folder_.path() / "mosquitto.log", {tcpPort_, wsPort_})) return true;
  }
  return false;
}

std::string BenchBroker::wsEndpoint() const {
  return "http://127.0.0.1:" + std::to_string(wsPort_) + "/";
}

std::string BenchBroker::wsUri() const {
  return "ws://127.0.0.1:" + std::to_string(wsPort_) + "/mqtt";
}

}  // namespace tarvolin::bench
