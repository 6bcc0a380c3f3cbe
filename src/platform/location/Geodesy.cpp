/*
 * Computes the distance between two coordinates on an ellipsoid by iterating on the longitude
 * difference until it settles, then applying a series correction. When the iteration diverges or
 * runs out of rounds, it falls back to a haversine distance on a sphere of mean radius. Both paths
 * share the longitude difference wrapped into [-pi, pi], so pairs across the 180th meridian take
 * the short way.
 */
#include "platform/location/Geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tarvolin::platform {

namespace {

constexpr double kSemiMajorAxis = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;
// Derived from the axis and flattening rather than written out, so it stays consistent with them.
constexpr double kSemiMinorAxis = kSemiMajorAxis * (1.0 - kFlattening);
constexpr double kMeanRadius = 6371008.8;

double radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

// The longitude difference brought into [-pi, pi], so that pairs across the 180th meridian
// take the short way round.
double longitudeDifference(double from, double to) {
  // std::remainder gives the result nearest zero. From 179 to -179 degrees the raw difference is
  // -358 degrees, or about -6.248 radians, which becomes +0.0349 radians, that is, 2 degrees.
  return std::remainder(radians(to - from), 2.0 * std::numbers::pi);
}

double greatCircle(const LocationCoordinate2D& a, const LocationCoordinate2D& b) {
  const double dLat = radians(b.latitude - a.latitude);
  const double dLon = longitudeDifference(a.longitude, b.longitude);
  // The haversine term. Rounding can push its square root slightly above 1, hence the clamp below
  // that keeps asin defined.
  const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(radians(a.latitude)) * std::cos(radians(b.latitude)) *
                       std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2.0 * kMeanRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

}  // namespace

double geodesicDistance(const LocationCoordinate2D& a, const LocationCoordinate2D& b) {
  if (!LocationCoordinate2DIsValid(a) || !LocationCoordinate2DIsValid(b)) {
    // Invalid input includes NaN, infinite and out-of-range coordinates.
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double f = kFlattening;
  const double L = longitudeDifference(a.longitude, b.longitude);
  // Reduced latitudes on the auxiliary sphere, derived from the flattening.
  const double U1 = std::atan((1.0 - f) * std::tan(radians(a.latitude)));
  const double U2 = std::atan((1.0 - f) * std::tan(radians(b.latitude)));
  const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
  const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

  double lambda = L;
  double sinSigma = 0, cosSigma = 0, sigma = 0, cos2Alpha = 0, cos2SigmaM = 0;
  bool converged = false;
  // At most 200 rounds. Without convergence, the loop ends with converged still false.
  for (int i = 0; i < 200; ++i) {
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    const double x = cosU2 * sinLambda;
    const double y = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    sinSigma = std::sqrt(x * x + y * y);
    // Coinciding points return at once, which also keeps sinSigma out of the divisions below.
    if (sinSigma == 0.0) return 0.0;  // the same point
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = std::atan2(sinSigma, cosSigma);
    const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
    cos2Alpha = 1.0 - sinAlpha * sinAlpha;
    // On the equator cos2Alpha is 0 and the term drops out.
    cos2SigmaM = cos2Alpha != 0.0 ? cosSigma - 2.0 * sinU1 * sinU2 / cos2Alpha : 0.0;
    const double C = f / 16.0 * cos2Alpha * (4.0 + f * (4.0 - 3.0 * cos2Alpha));
    const double previous = lambda;
    lambda =
        L + (1.0 - C) * f * sinAlpha *
                (sigma + C * sinSigma *
                             (cos2SigmaM + C * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
    if (std::abs(lambda) > std::numbers::pi) break;  // diverging: nearly antipodal
    // Converged once lambda changes by less than 1e-12 radians between rounds.
    if (std::abs(lambda - previous) < 1e-12) {
      converged = true;
      break;
    }
  }
  // Reached both on divergence and on running out of rounds.
  if (!converged) return greatCircle(a, b);

  const double a2 = kSemiMajorAxis * kSemiMajorAxis;
  const double b2 = kSemiMinorAxis * kSemiMinorAxis;
  // The series terms A and B are built from uSq, which depends on the azimuth found by the
  // iteration.
  const double uSq = cos2Alpha * (a2 - b2) / b2;
  const double A = 1.0 + uSq / 16384.0 * (4096.0 + uSq * (-768.0 + uSq * (320.0 - 175.0 * uSq)));
  const double B = uSq / 1024.0 * (256.0 + uSq * (-128.0 + uSq * (74.0 - 47.0 * uSq)));
  const double deltaSigma =
      B * sinSigma *
      (cos2SigmaM + B / 4.0 *
                        (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM) -
                         B / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma) *
                             (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
  // Scales the corrected angular distance by the minor axis to give metres.
  return kSemiMinorAxis * A * (sigma - deltaSigma);
}

}  // namespace tarvolin::platform
