#include "rest/RestSession.hpp"

#include <atomic>
#include <mutex>

namespace tarvolin {

namespace {

struct SessionState {
  std::mutex effects;  // held while the effects of one reply run
  std::atomic<RestSession::Generation> generation{0};
};

SessionState& state() {
  static auto* session = new SessionState();  // replies may still arrive while the process exits
  return *session;
}

}  // namespace

RestSession::Generation RestSession::current() {
  return state().generation.load();
}

bool RestSession::isCurrent(Generation generation) {
  return current() == generation;
}

bool RestSession::ifCurrent(Generation generation, const std::function<void()>& effects) {
  SessionState& session = state();
  std::lock_guard lock(session.effects);
  if (session.generation.load() != generation) return false;
  effects();
  return true;
}

void RestSession::endCurrent() {
  state().generation.fetch_add(1);
}

}  // namespace tarvolin
