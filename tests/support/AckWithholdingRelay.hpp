// A relay on 127.0.0.1 in front of a broker's websockets listener that withholds some of the
// broker's acknowledgements: of the PUBACKs that answer a client's publishes on topics starting
// with a prefix, every n-th (counted over the relay's life) never reaches the client. Everything
// else goes through unchanged: the upgrade, the client's frames byte for byte, and the broker's
// other packets, each passed on in a frame of its own.
//
// The library reaches the broker through it at endpoint(). Stopped when destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvolin::testing {

class AckWithholdingRelay {
 public:
  /// Withholds every `every`-th PUBACK of a publish whose topic starts with `topicPrefix`.
  AckWithholdingRelay(int brokerWsPort, std::string topicPrefix, std::size_t every);
  ~AckWithholdingRelay();
  AckWithholdingRelay(const AckWithholdingRelay&) = delete;
  AckWithholdingRelay& operator=(const AckWithholdingRelay&) = delete;

  /// Listens on a free port; true once it does.
  bool open();
  /// "http://127.0.0.1:<port>/", as the messaging service takes it.
  std::string endpoint() const;

  /// PUBACKs of matching publishes seen, and those withheld.
  std::size_t acknowledgements() const;
  std::size_t withheld() const;
  /// Of those withheld, the ones on connections still open: their publishes still wait.
  std::size_t withheldOnOpenConnections() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvolin::testing
