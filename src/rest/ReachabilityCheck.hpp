// The library's one synchronous network question: is there a route right now?
#pragma once

namespace tarvolin {

class ReachabilityCheck {
 public:
  ReachabilityCheck() = delete;
  /// True when the default route is reachable without first establishing a connection; false
  /// otherwise, also when reachability cannot be read. Answers from the reachability stand-in's
  /// state in memory (read again at most once a second), never blocks on the network, and is
  /// safe from any thread.
  static bool isConnectedToNetwork();
};

}  // namespace tarvolin
