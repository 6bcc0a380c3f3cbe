// The readers of the REST reply envelopes and the push record.
#include "records/RecordReading.hpp"
#include "rest/ActiveTripResponse.hpp"
#include "rest/NotificationResponse.hpp"
#include "rest/OAuthResponse.hpp"
#include "rest/ServerResponse.hpp"
#include "rest/UserResponseError.hpp"

namespace tarvolin {

namespace {

using records::Json;
using records::member;
using records::readText;

// Only a JSON boolean counts: a status given as a number or a string reads as absent, as does a
// missing key.
std::optional<bool> readStatus(const Json& dictionary) {
  const Json* value = member(dictionary, "status");
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// The object under the key, or nullptr when there is none.
const Json* nestedObject(const Json& dictionary, std::string_view key) {
  const Json* value = member(dictionary, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

// Absent when "error" is missing or is not an object; an empty error object still yields a
// UserResponseError.
std::optional<UserResponseError> readError(const Json& dictionary) {
  const Json* error = nestedObject(dictionary, "error");
  if (error == nullptr) return std::nullopt;
  return UserResponseError::fromDictionary(*error);
}

// The fields every envelope shares.
template <class Envelope>
void readCommon(Envelope& envelope, const Json& dictionary) {
  // Read from the envelope's top level only; the nested "data" and "error" are left to each
  // envelope's own reader.
  envelope.code = records::readWholeInteger(dictionary, "code");
  envelope.msg = readText(dictionary, "msg");
  envelope.status = readStatus(dictionary);
}

}  // namespace

UserResponseError UserResponseError::fromDictionary(const Json& dictionary) {
  UserResponseError error;
  // Both keys are read inside the "error" object, not at the envelope's top level.
  error.errorCode = readText(dictionary, "ErrorCode");
  error.errorMessage = readText(dictionary, "ErrorMessage");
  return error;
}

ServerResponse ServerResponse::fromDictionary(const Json& dictionary) {
  ServerResponse response;
  readCommon(response, dictionary);
  response.error = readError(dictionary);
  return response;
}

ActiveTripResponse ActiveTripResponse::fromDictionary(const Json& dictionary) {
  ActiveTripResponse response;
  readCommon(response, dictionary);
  // Unlike ServerResponse, this envelope also carries "data", read as a list of TarvolinTrip
  // records.
  response.trips = records::readRecordList<TarvolinTrip>(dictionary, "data");
  response.error = readError(dictionary);
  return response;
}

OAuthResponse OAuthResponse::fromDictionary(const Json& dictionary) {
  OAuthResponse response;
  readCommon(response, dictionary);
  // The token is taken only from a "data" object; a "data" that is a string or a list leaves
  // sdk_Token default-constructed.
  if (const Json* data = nestedObject(dictionary, "data")) {
    response.sdk_Token = readText(*data, "sdk_token");
  }
  // Only the code is kept from "error", not its message as readError does.
  if (const Json* error = nestedObject(dictionary, "error")) {
    response.errorCode = readText(*error, "ErrorCode");
  }
  return response;
}

NotificationResponse NotificationResponse::fromDictionary(const Json& dictionary) {
  NotificationResponse response;
  // The push record has no envelope fields: cid and type sit at its top level, and code, msg and
  // status are not read.
  response.cid = readText(dictionary, "cid");
  response.type = readText(dictionary, "type");
  return response;
}

}  // namespace tarvolin
