/*
 * Spells each error code as its own name, the text that refusals and console lines carry.
 */
#include "foundation/ErrorCode.hpp"

namespace tarvolin {

std::string rawValue(ErrorCode code) {
  switch (code) {
    case ErrorCode::KX402:
      return "KX402";
    case ErrorCode::KX500:
      return "KX500";
    case ErrorCode::KX408:
      return "KX408";
    case ErrorCode::KX412:
      return "KX412";
    case ErrorCode::KX413:
      return "KX413";
    case ErrorCode::KX414:
      return "KX414";
    case ErrorCode::KX415:
      return "KX415";
    case ErrorCode::KX416:
      return "KX416";
    case ErrorCode::KX417:
      return "KX417";
  }
  // Reached only by a value outside the enumeration, such as one cast from an integer, which gets
  // empty text.
  return {};
}

}  // namespace tarvolin
