// The header sets and standard bodies of the REST requests, the user lookup path and the
// identity values they carry. Every value is read afresh from the settings store, the device
// and the application on each call; nothing is kept, nothing fails, and every operation is safe
// from any thread. "Empty" means text of length 0 (a text of blanks is not empty).
#pragma once

#include <optional>
#include <string>

#include "foundation/Trip.hpp"
#include "rest/APIClient.hpp"

namespace tarvolin::AppUtilis {

/// {"Authorization": "token " + SDK token}, also with no token ("token ").
HeaderSet headerParams();

/// "Authorization" ("token " + SDK token) only with a token, "Device-Token" only with a stored
/// device token, "Device-Uuid" always.
HeaderSet getUserParameter();

/// "brand", "model", "os_version", "sdk_version" and "device_token" each when not empty,
/// "description" when the argument is not empty, "device_uuid" always. All texts.
JsonDictionary createUserParameter(const std::string& description);

/// The creation body with "description" (the argument) and "user_id" (the stored user id)
/// always present, also when empty.
JsonDictionary setDescriptionParameter(const std::string& description);

/// The body of the device-token upload (its keys are spelled like headers, but it is the body):
/// "Authorization" ("token " + SDK token) only with a token, "Device-Token" with the argument
/// always, "device_uuid" always.
JsonDictionary setDeviceTokenParameter(const std::string& deviceToken);

/// "type" "location_tracker", "started_at" (the stored period start, now when none), "ended_at"
/// (now), "count" (the stored count as a number, 0 when none), and "user_id" when a user id is
/// stored. Times are ISO-8601 in UTC with milliseconds.
JsonDictionary locationCountParameter();

/// The trip-action body: "user_id" (stored, also empty), "version" "v2", "trip_id",
/// "location_id" (also empty), then the action's flag set to true: "start", "end" (End and
/// ForceEnd alike), "trip_pause", "trip_resume", "trip_delete" or "trip_sync". Start and End
/// also carry "trip_started_at" / "trip_ended_at" (the time when given and not empty, else now)
/// and "description" when given and not empty; the other actions ignore both.
JsonDictionary tripParameter(Trip kind, const std::string& tripId, const std::string& locationId,
                             const std::optional<std::string>& description = std::nullopt,
                             const std::optional<std::string>& time = std::nullopt);

/// "/v3/user/?user_id=" + the user id, then "&brand=", "&model=", "&os_version=",
/// "&sdk_version=" pairs for each device value that is not empty. Each value has its blanks
/// removed and is then percent-encoded, so the path holds no blank and no character outside
/// URL syntax ("iPad Pro 11\"" is sent as "iPadPro11%22").
std::string getUserURL(const std::string& userId);

/// The host application's bundle identifier.
std::string getBundle();

/// The device's vendor identifier: 36 upper-case hexadecimal characters and hyphens, made once
/// for the installation and kept outside the settings that the logout wipe empties.
std::string getUUID();

}  // namespace tarvolin::AppUtilis
