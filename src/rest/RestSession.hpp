// The user session as REST replies see it. A logout ends the session; every call captures the
// session it was made in, and a reply (or a token renewal) that arrives after the session ended
// changes nothing: the user it was meant for is gone, and the wipe must stay complete.
#pragma once

#include <cstdint>
#include <functional>

namespace tarvolin {

class RestSession {
 public:
  using Generation = std::uint64_t;

  RestSession() = delete;

  /// The session in force now. Safe from any thread, never blocks.
  static Generation current();
  /// True while no logout has ended the session `generation` names.
  static bool isCurrent(Generation generation);

  /// Runs `effects` when the session `generation` names is still in force, and keeps it in force
  /// until they return (a logout ending it waits); false, with nothing run, otherwise. `effects`
  /// must not wait for another reply's effects.
  static bool ifCurrent(Generation generation, const std::function<void()>& effects);

  /// Ends the session in force. Only from inside the effects of ifCurrent, before the logout
  /// wipe they run, so no effect of an older call can land after the wipe.
  static void endCurrent();
};

}  // namespace tarvolin
