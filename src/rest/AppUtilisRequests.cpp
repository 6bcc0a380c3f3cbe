/*
 * Builds the header sets, JSON bodies and user lookup path that the REST calls send. Tokens and
 * the user id come from TokenManager, device values from DeviceInfo, and the clock, application
 * and device from the platform environment, all read again on every call. deviceBody is the common
 * base of the creation and description bodies. addWhenNotEmpty decides which optional keys appear,
 * so a key whose source yields no text is left out rather than sent empty. Each time is stamped by
 * iso8601 when the body is built.
 */
#include "rest/AppUtilisRequests.hpp"

#include "foundation/DeviceInfo.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"
#include "rest/HeaderFields.hpp"
#include "rest/MethodUrls.hpp"
#include "rest/PercentEncoding.hpp"

namespace tarvolin::AppUtilis {

namespace {

std::string now() {
  return iso8601(platform::Environment::current().clock()->now());
}

void addWhenNotEmpty(JsonDictionary& body, const char* key, const std::string& value) {
  // Only text of length 0 is dropped: "brand": "" is never sent, but a brand of only blanks is.
  if (!value.empty()) body[key] = value;
}

// The device keys shared by the creation and description bodies.
JsonDictionary deviceBody() {
  DeviceInfo& info = DeviceInfo::sharedInstance();
  JsonDictionary body;
  addWhenNotEmpty(body, "brand", info.deviceBrand());
  addWhenNotEmpty(body, "model", info.deviceModel());
  addWhenNotEmpty(body, "os_version", info.osVersion());
  addWhenNotEmpty(body, "sdk_version", info.sdkVersion());
  addWhenNotEmpty(body, "device_token", TokenManager::getDeviceToken());
  // Set even when the platform has no device; the value is then the empty text that getUUID
  // returns.
  body["device_uuid"] = getUUID();
  return body;
}

std::string givenOrNow(const std::optional<std::string>& time) {
  // An optional holding "" counts as absent: tripParameter(Trip::Start, "t", "l", std::nullopt,
  // "") stamps the current time, never an empty one.
  return time && !time->empty() ? *time : now();
}

}  // namespace

using HeaderFields::authorization;

HeaderSet headerParams() {
  // Unlike getUserParameter, the field is present even without an SDK token, and its value is then
  // just "token ".
  return {{HeaderFields::kAuthorization, authorization(TokenManager::getSDKToken())}};
}

HeaderSet getUserParameter() {
  HeaderSet headers;
  if (const std::string token = TokenManager::getSDKToken(); !token.empty()) {
    headers[HeaderFields::kAuthorization] = authorization(token);
  }
  if (const std::string deviceToken = TokenManager::getDeviceToken(); !deviceToken.empty()) {
    headers[HeaderFields::kDeviceToken] = deviceToken;
  }
  headers[HeaderFields::kDeviceUuid] = getUUID();
  return headers;
}

JsonDictionary createUserParameter(const std::string& description) {
  JsonDictionary body = deviceBody();
  addWhenNotEmpty(body, "description", description);
  return body;
}

JsonDictionary setDescriptionParameter(const std::string& description) {
  JsonDictionary body = deviceBody();
  // Both keys are written unconditionally, so an empty description is sent as "", whereas
  // createUserParameter leaves the key out.
  body["description"] = description;
  body["user_id"] = TokenManager::getUserId();
  return body;
}

JsonDictionary setDeviceTokenParameter(const std::string& deviceToken) {
  JsonDictionary body;
  if (const std::string token = TokenManager::getSDKToken(); !token.empty()) {
    body["Authorization"] = authorization(token);
  }
  body["Device-Token"] = deviceToken;
  body["device_uuid"] = getUUID();
  return body;
}

JsonDictionary locationCountParameter() {
  JsonDictionary body;
  body["type"] = KLocationUpdateType;
  body["started_at"] = iso8601(SharedUtil::getDefaultDate(KLocationCountStartedDate));
  body["ended_at"] = now();
  body["count"] = SharedUtil::getDefaultInteger(KLocationCountSDK);
  addWhenNotEmpty(body, "user_id", TokenManager::getUserId());
  return body;
}

JsonDictionary tripParameter(Trip kind, const std::string& tripId, const std::string& locationId,
                             const std::optional<std::string>& description,
                             const std::optional<std::string>& time) {
  JsonDictionary body;
  body["user_id"] = TokenManager::getUserId();
  body["version"] = "v2";
  body["trip_id"] = tripId;
  body["location_id"] = locationId;
  // Captures body by reference, so Start and End share one description rule; the other actions
  // never call it.
  const auto describe = [&] {
    if (description && !description->empty()) body["description"] = *description;
  };
  switch (kind) {
    case Trip::Start:
      body["start"] = true;
      body["trip_started_at"] = givenOrNow(time);
      describe();
      break;
    case Trip::End:
    // ForceEnd falls through to End and produces the very same body, so nothing in it tells the
    // two apart.
    case Trip::ForceEnd:
      body["end"] = true;
      body["trip_ended_at"] = givenOrNow(time);
      describe();
      break;
    case Trip::Pause:
      body["trip_pause"] = true;
      break;
    case Trip::Resume:
      body["trip_resume"] = true;
      break;
    case Trip::Delete:
      body["trip_delete"] = true;
      break;
    case Trip::Sync:
      body["trip_sync"] = true;
      break;
  }
  return body;
}

namespace {

// A value of the user lookup's query: without its blanks, as the lookup sends it, and encoded so
// that no character of it (a quote in a model name, an '&' in an id) leaves the URL's syntax.
std::string queryValue(const std::string& value) {
  return percentEncoded(whiteSpacesRemoved(value));
}

}  // namespace

std::string getUserURL(const std::string& userId) {
  DeviceInfo& info = DeviceInfo::sharedInstance();
  // Example: userId "ab 1" gives "/v3/user/?user_id=ab1&"; each device pair then adds its own
  // trailing "&".
  std::string url = std::string(rawValue(MethodUrls::USER_GET_URL)) + queryValue(userId) + "&";
  const std::pair<const char*, std::string> pairs[] = {
      {"brand", info.deviceBrand()},
      {"model", info.deviceModel()},
      {"os_version", info.osVersion()},
      {"sdk_version", info.sdkVersion()},
  };
  for (const auto& [key, value] : pairs) {
    if (!value.empty()) url += std::string(key) + "=" + queryValue(value) + "&";
  }
  // Drops the last separator. With every device value empty, the result is
  // "/v3/user/?user_id=ab1". The text is never empty here, because it starts with the path.
  if (!url.empty() && url.back() == '&') url.pop_back();
  return url;
}

std::string getBundle() {
  auto application = platform::Environment::current().application();
  return application ? application->bundleIdentifier() : std::string();
}

std::string getUUID() {
  auto device = platform::Environment::current().device();
  return device ? device->identifierForVendor() : std::string();
}

}  // namespace tarvolin::AppUtilis
