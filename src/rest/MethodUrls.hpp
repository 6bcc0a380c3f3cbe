// The REST endpoints: their paths, appended to the base URL in force, and the two methods used.
#pragma once

#include <string>
#include <string_view>

namespace tarvolin {

/// The endpoint paths. A path ending in "=" or "/" is completed by its caller (an id, or a
/// query built by AppUtilis::getUserURL); the others are sent as they are.
enum class MethodUrls {
  OAUTH_URL,             // "/v3/user/token/"
  USER_CREATE_URL,       // "/v3/user/"
  USER_GET_URL,          // "/v3/user/?user_id="
  USER_LOGOUT_URL,       // "/v3/user/logout/"
  ACTIVE_TRIPS_URL,      // "/v3/trips/active/v2/"
  TRIP_URL,              // "/v3/trips/"
  LOCATION_URL,          // "/v3/location/"
  NOTIFICATION_HANDLER,  // "/v3/user/ctr/?campaign_log_id="
  CREATE_TRIP,           // "/v3/trips/v2/create/"
  GET_TRIPS,             // "/v3/trips/v2/get/"
  TRIP_SUMMARY,          // "/v3/trips/v2/summary/"
  SYNC_TRIP,             // "/v3/trips/v2/sync/"
  LOCATION_COUNT,        // "/v3/location/update/"
};

/// The endpoint's path.
std::string_view rawValue(MethodUrls url);

struct HTTPMethod {
  const char* rawValue;

  static const HTTPMethod get;
  static const HTTPMethod post;
};

// Constants: nothing is destroyed at exit, while requests may still be made.
inline constexpr HTTPMethod HTTPMethod::get{"GET"};
inline constexpr HTTPMethod HTTPMethod::post{"POST"};

}  // namespace tarvolin
