// Distances on the WGS 84 ellipsoid.
#pragma once

#include "tarvolin/Location.hpp"

namespace tarvolin::platform {

/// The geodesic distance in metres between two coordinates (Vincenty's inverse formula, within
/// millimetres; nearly antipodal points, where it does not converge, fall back to the great
/// circle on the mean sphere). NaN when either coordinate is invalid.
double geodesicDistance(const LocationCoordinate2D& a, const LocationCoordinate2D& b);

}  // namespace tarvolin::platform
