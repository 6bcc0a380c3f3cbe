// The broker link's helpers: the credentials' time stamp and digest, the topic texts, the
// followed users and the user shadow's flags. Stateless and safe from any thread.
//
// Topics are built from the stored ids at every call; a missing id leaves its segment empty.
// An id (or shadow type) that holds '+', '#', '/' or NUL would widen a subscription or move it
// to another topic, so the builders answer absent for it and the caller sends nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/runtime/Clock.hpp"

namespace tarvolin::AppUtilis {

/// The time as seconds since 1970 written as the shortest decimal text that reads back to the
/// same double, always with a decimal point and a digit after it ("1767225600.0",
/// "1767225600.25"); no exponent.
std::string getCurrentTimeStamp(platform::Date now);
/// The same for the environment clock's present moment.
std::string getCurrentTimeStamp();

/// The SHA-512 digest of the text's bytes as 128 lower-case hexadecimal digits.
std::string sha512Hex(std::string_view text);

/// True when the text may stand as one topic level: no '+', '#', '/' or NUL (empty is fine).
bool isTopicSegment(std::string_view text);

/// name + "/A/P/U" with the stored account, project and user ids, and "test_" before the name
/// in the test environment (chosen at each call).
std::optional<std::string> accountTopic(std::string_view name);
/// "events/A/P/U", or "test_events/A/P/U" in the test environment (chosen at each call).
std::optional<std::string> eventSubscribe();
/// AWSConstant::toSubscribeUser() + the id + "/locations".
std::optional<std::string> userlocation(const std::string& otherUserId);
/// "$aws/things/account_A/shadow/<type>/accepted" ("test_account_A" in the test environment).
std::optional<std::string> shadowSubscribe(const std::string& shadowType);
/// "$aws/things/account_A/shadow/get" ("test_account_A" in the test environment).
std::optional<std::string> shadowPublishMessage();
/// "$aws/things/user_U/shadow/<type>/accepted" ("test_user_U" in the test environment).
std::optional<std::string> shadowUserSubscribe(const std::string& shadowType);
/// "$aws/things/user_U/shadow/get" ("test_user_U" in the test environment).
std::optional<std::string> shadowPublishUserMessage();

/// The followed users' ids stored under "saveUserSubscribe"; empty when none.
std::vector<std::string> getUserSubscribe();

/// Stores the seven user flags of a user shadow document ("state" -> "desired"), in this order:
/// event_listener, geofence_events, location_events, location_listener, nearby_events,
/// trips_events, is_deleted. Only a boolean counts; anything else leaves its flag as it was.
void saveUserShadow(const nlohmann::json& shadowDocument);

}  // namespace tarvolin::AppUtilis
