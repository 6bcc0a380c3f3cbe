// The header fields the REST requests carry the library's tokens in, and how much each can carry.
//
// The transport sends no field line ("Name: value" and the CR LF that ends it) longer than
// kMostLineBytes and no value that holds a control byte (HttpRequest::isFieldValue), so a token
// that does not fit its field could never be sent: every request would be refused for good. The
// bounds below are derived from the fields themselves, in this one place, so the public door that
// takes a device token, the header builders and the transport agree: the door refuses a device
// token whose field would not fit, and a stored token that does not fit reads as none (the SDK
// token is then fetched anew).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvolin::HeaderFields {

/// The longest URL, and the longest header field line ("Name: value" with its CR LF), that is
/// sent: what web servers commonly accept (a line in an 8 KiB buffer); a longer one would only be
/// turned away, or cut off, there.
inline constexpr std::size_t kMostLineBytes = 8192;

inline constexpr char kAuthorization[] = "Authorization";
/// What comes before the SDK token in the Authorization field.
inline constexpr char kTokenPrefix[] = "token ";
inline constexpr char kDeviceToken[] = "Device-Token";
inline constexpr char kDeviceUuid[] = "Device-Uuid";

/// The longest value a field of this name carries.
constexpr std::size_t mostValueBytes(std::string_view name) {
  return kMostLineBytes - name.size() - 4;  // ": " and CR LF
}

/// The longest SDK token that is sent: the Authorization field holds the prefix and the token.
inline constexpr std::size_t kMostSdkTokenBytes =
    mostValueBytes(kAuthorization) - std::string_view(kTokenPrefix).size();
/// The longest push device token, in bytes: it is sent as two hexadecimal digits a byte.
inline constexpr std::size_t kMostDeviceTokenBytes = mostValueBytes(kDeviceToken) / 2;

/// True when the field goes out as it is: its line, CR LF included, is within kMostLineBytes and
/// its value holds no control byte.
bool fits(std::string_view name, std::string_view value);

/// "token " and the SDK token: the Authorization field's value.
std::string authorization(std::string_view sdkToken);

/// A stored token that can be sent: not empty, and its field fits.
bool isSendableSdkToken(std::string_view token);
bool isSendableDeviceToken(std::string_view hexText);

}  // namespace tarvolin::HeaderFields
