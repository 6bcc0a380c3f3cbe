/*
 * Reads a number stored as one of several alternatives back out as a 64-bit integer, a double or a
 * float. Each accessor visits whichever alternative is stored and converts it, so one object
 * answers all three accessors whatever it was made with.
 */
#include "tarvolin/NumberObject.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "foundation/ValueHelpers.hpp"

namespace tarvolin {

std::int64_t NumberObject::int64Value() const {
  return std::visit(
      [](auto value) -> std::int64_t {
        if constexpr (std::is_same_v<decltype(value), std::int64_t>) {
          return value;
        } else {
          // Any other alternative is widened to double and handed to toInt, which decides how the
          // value is rounded and bounded.
          return toInt(static_cast<double>(value));
        }
      },
      value_);
}

double NumberObject::doubleValue() const {
  return std::visit([](auto value) { return static_cast<double>(value); }, value_);
}

float NumberObject::floatValue() const {
  return std::visit(
      [](auto value) -> float {
        // A finite double beyond the float range has no defined conversion: it saturates.
        if constexpr (std::is_same_v<decltype(value), double>) {
          constexpr float kInfinity = std::numeric_limits<float>::infinity();
          if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
            // For example, 1e39 gives +infinity and -1e39 gives -infinity; NaN and the infinities
            // skip this check and convert as they are.
            return std::signbit(value) ? -kInfinity : kInfinity;
          }
        }
        return static_cast<float>(value);
      },
      value_);
}

}  // namespace tarvolin
