// Loopback helpers for test peers: those shared with the development backend, and a URL nobody
// answers.
#pragma once

#include <string>

#include "peers/Loopback.hpp"

namespace tarvolin::testing {

using peers::acceptsConnections;
using peers::freeLoopbackPort;
using peers::ScratchFolder;
using peers::writeReadableFile;

/// "http://127.0.0.1:<port>" for a port nobody listens on.
std::string closedPortUrl();

}  // namespace tarvolin::testing
