// A boxed number that remembers the kind it was made with: a 64-bit integer, a double or a
// single-precision value. Records use it where the kind of a number is part of what the host
// receives (a default of integer 0 against a double read from a reply, for instance).
#pragma once

#include <cstdint>
#include <variant>

namespace tarvolin {

class NumberObject {
 public:
  enum class Kind { Integer, Double, Float };

  /// The integer 0.
  constexpr NumberObject() = default;
  static constexpr NumberObject withInteger(std::int64_t value) { return NumberObject(value); }
  static constexpr NumberObject withDouble(double value) { return NumberObject(value); }
  static constexpr NumberObject withFloat(float value) { return NumberObject(value); }

  constexpr Kind kind() const { return static_cast<Kind>(value_.index()); }

  /// The value as an integer: a double or single-precision value cut toward zero; 0 when it is
  /// not a number or lies outside the 64-bit range.
  std::int64_t int64Value() const;
  double doubleValue() const;
  /// The value in single precision (the nearest one; a double beyond its range gives infinity).
  float floatValue() const;

  /// Equal when both the kind and the value are equal.
  friend bool operator==(const NumberObject&, const NumberObject&) = default;

 private:
  template <class T>
  constexpr explicit NumberObject(T value) : value_(value) {}

  // The order follows Kind.
  std::variant<std::int64_t, double, float> value_{std::int64_t{0}};
};

}  // namespace tarvolin
