// The codes the library pairs with its refusals and failures. A code's text is its name; the
// library never turns a text back into a code (server codes pass through as texts).
#pragma once

#include <string>

#include "tarvolin/TarvolinError.hpp"

namespace tarvolin {

enum class ErrorCode {
  KX402,  // a precondition of the call is not met
  KX500,  // network or server; a trip action without location permission
  KX408,  // a single fix without permission or with a failing location service
  KX412,  // not reported by the library
  KX413,  // trip start state
  KX414,  // trip end state
  KX415,  // not reported by the library
  KX416,  // trip pause state
  KX417,  // storing a trip resume failed
};

/// The code's text: "KX402" for ErrorCode::KX402, and so on.
std::string rawValue(ErrorCode code);

/// The record for one of the library's own refusals.
inline TarvolinError makeError(ErrorCode code, std::string message) {
  return TarvolinError(rawValue(code), std::move(message));
}

}  // namespace tarvolin
