/*
 * Builds the broker link's topic strings, its credential time stamp and its digest, and stores the
 * user shadow's flags. Every topic builder returns nullopt as soon as any id or type fails
 * isTopicSegment. The account and shadow topics check the test environment at each call, while
 * userlocation uses the prefix AWSConstant fixed at its first call. Ids are read fresh at each
 * call; the only state kept is the static key array.
 */
#include "messaging/AppUtilisMessaging.hpp"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/AWSConstant.hpp"
#include "messaging/ShadowState.hpp"
#include "platform/Environment.hpp"
#include "platform/network/Sha512.hpp"
#include "rest/GetBaseUrl.hpp"

namespace tarvolin::AppUtilis {

namespace {

// "$aws/things/" + prefix + id + "/shadow/" + rest, when the id and the rest are usable.
std::optional<std::string> shadowTopic(const char* thing, const std::string& id,
                                       const std::string& type, bool accepted) {
  // The shadow type is checked as well as the id. "get" passes, but an id of "a/b" yields nullopt.
  if (!isTopicSegment(id) || !isTopicSegment(type)) return std::nullopt;
  std::string topic = "$aws/things/";
  if (GetBaseUrl::isTestEnvironment()) topic += "test_";
  // Worked example: thing "account_", id "42", type "get" in the test environment gives
  // "$aws/things/test_account_42/shadow/get".
  topic += thing + id + "/shadow/" + type;
  // Only subscriptions listen on the "/accepted" answers; the request is published on the bare
  // type.
  if (accepted) topic += "/accepted";
  return topic;
}

}  // namespace

std::string getCurrentTimeStamp(platform::Date now) {
  // Whole seconds and the fraction apart: one rounding, so a time such as .25 stays exact.
  const auto whole = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
  const auto fraction =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch() - whole);
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>(fraction.count()) / 1e9;
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                          std::chars_format::fixed);
  std::string text(buffer.data(), error == std::errc() ? end : buffer.data());
  // A time on a whole second prints as "1767225600", with no point, so ".0" is appended.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string getCurrentTimeStamp() {
  return getCurrentTimeStamp(platform::Environment::current().clock()->now());
}

std::string sha512Hex(std::string_view text) {
  return platform::sha512Hex(text);
}

bool isTopicSegment(std::string_view text) {
  // The explicit length 4 keeps the NUL in the set; a plain literal would end the set at its
  // terminator.
  return text.find_first_of(std::string_view("+#/\0", 4)) == std::string_view::npos;
}

std::optional<std::string> accountTopic(std::string_view name) {
  // Made for every position's publish: the three ids read in one view of the settings (as the
  // TokenManager getters read them), the topic written in one piece.
  static const auto& keys = *new std::array<std::string, 3>{kAccountId, kProjectId, kUserId};
  std::array<std::string, 3> ids;
  // Without a settings suite all three ids stay empty, so "events" becomes "events///".
  if (const auto suite = SharedUtil::userDefaultValue()) {
    suite->readEach(keys, [&](std::size_t i, const platform::Value* value) {
      ids[i] = SharedUtil::asText(value);
    });
  }
  // The extra 8 covers the "test_" prefix (5) plus the three "/" separators (3).
  std::size_t size = name.size() + 8;
  for (const auto& id : ids) {
    if (!isTopicSegment(id)) return std::nullopt;
    size += id.size();
  }
  std::string topic;
  topic.reserve(size);
  if (GetBaseUrl::isTestEnvironment()) topic = "test_";
  topic.append(name);
  for (const auto& id : ids) topic.append("/").append(id);
  return topic;
}

std::optional<std::string> eventSubscribe() {
  return accountTopic("events");
}

std::optional<std::string> userlocation(const std::string& otherUserId) {
  if (!isTopicSegment(otherUserId)) return std::nullopt;
  // The other user's id must pass the same check as the stored ids.
  return AWSConstant::toSubscribeUser() + otherUserId + "/locations";
}

std::optional<std::string> shadowSubscribe(const std::string& shadowType) {
  return shadowTopic("account_", TokenManager::getAccountId(), shadowType, true);
}

std::optional<std::string> shadowPublishMessage() {
  return shadowTopic("account_", TokenManager::getAccountId(), "get", false);
}

std::optional<std::string> shadowUserSubscribe(const std::string& shadowType) {
  return shadowTopic("user_", TokenManager::getUserId(), shadowType, true);
}

std::optional<std::string> shadowPublishUserMessage() {
  return shadowTopic("user_", TokenManager::getUserId(), "get", false);
}

std::vector<std::string> getUserSubscribe() {
  return SharedUtil::getDefaultArray(kSaveUserSubscribe);
}

void saveUserShadow(const nlohmann::json& shadowDocument) {
  const nlohmann::json* desired = ShadowState::desired(shadowDocument);
  // A document without a desired object leaves every flag unchanged.
  if (desired == nullptr) return;
  using Setter = void (*)(std::optional<bool>);
  static constexpr std::array<std::pair<const char*, Setter>, 7> kFlags = {{
      {"event_listener", &TokenManager::setEventListener},
      {"geofence_events", &TokenManager::setGeofenceEvent},
      {"location_events", &TokenManager::setLocationEvent},
      {"location_listener", &TokenManager::setLocationListener},
      {"nearby_events", &TokenManager::setNearbyEvent},
      {"trips_events", &TokenManager::setTripEvent},
      {"is_deleted", &TokenManager::setIsUserDelete},
  }};
  for (const auto& [key, set] : kFlags) {
    // A setter runs only when the key holds a value, and the setters run in the array's order.
    if (const auto value = ShadowState::flag(*desired, key)) set(*value);
  }
}

}  // namespace tarvolin::AppUtilis
