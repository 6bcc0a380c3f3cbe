/*
 * Maps each endpoint enumerator to its fixed path. Each path is returned as a view of a string
 * literal, so the view stays valid for the whole process.
 */
#include "rest/MethodUrls.hpp"

namespace tarvolin {

std::string_view rawValue(MethodUrls url) {
  switch (url) {
    case MethodUrls::OAUTH_URL:
      return "/v3/user/token/";
    case MethodUrls::USER_CREATE_URL:
      return "/v3/user/";
    case MethodUrls::USER_GET_URL:
      return "/v3/user/?user_id=";
    case MethodUrls::USER_LOGOUT_URL:
      return "/v3/user/logout/";
    case MethodUrls::ACTIVE_TRIPS_URL:
      return "/v3/trips/active/v2/";
    case MethodUrls::TRIP_URL:
      return "/v3/trips/";
    case MethodUrls::LOCATION_URL:
      return "/v3/location/";
    case MethodUrls::NOTIFICATION_HANDLER:
      return "/v3/user/ctr/?campaign_log_id=";
    case MethodUrls::CREATE_TRIP:
      return "/v3/trips/v2/create/";
    case MethodUrls::GET_TRIPS:
      return "/v3/trips/v2/get/";
    case MethodUrls::TRIP_SUMMARY:
      return "/v3/trips/v2/summary/";
    case MethodUrls::SYNC_TRIP:
      return "/v3/trips/v2/sync/";
    case MethodUrls::LOCATION_COUNT:
      return "/v3/location/update/";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. The empty view then
  // sends the request to the base URL alone.
  return {};
}

}  // namespace tarvolin
