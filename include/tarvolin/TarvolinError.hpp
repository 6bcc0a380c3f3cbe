// The error record handed to completion handlers and to the delegate's onError: a code text and
// a message text, fixed when it is made. Codes are the library's ("KX402", "KX500", ...) or, for
// an error reply of the server, the server's own code and message as it sent them.
#pragma once

#include <string>
#include <utility>

namespace tarvolin {

class TarvolinError {
 public:
  /// The code first, then the message.
  TarvolinError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

  friend bool operator==(const TarvolinError&, const TarvolinError&) = default;

 private:
  std::string code_;
  std::string message_;
};

}  // namespace tarvolin
