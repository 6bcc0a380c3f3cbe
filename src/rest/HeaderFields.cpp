/*
 * Checks token values against the field bounds declared alongside, and builds the Authorization
 * value.
 */
#include "rest/HeaderFields.hpp"

#include "platform/network/HttpSession.hpp"

namespace tarvolin::HeaderFields {

bool fits(std::string_view name, std::string_view value) {
  // Example: a Device-Token value of 8176 bytes gives 12 + 8176 + 4 = 8192 and fits; one byte more
  // does not.
  return name.size() + value.size() + 4 <= kMostLineBytes &&  // ": " and CR LF
         platform::HttpRequest::isFieldValue(value);
}

std::string authorization(std::string_view sdkToken) {
  std::string value(kTokenPrefix);
  value += sdkToken;
  return value;
}

bool isSendableSdkToken(std::string_view token) {
  return !token.empty() && token.size() <= kMostSdkTokenBytes &&
         platform::HttpRequest::isFieldValue(token);
}

bool isSendableDeviceToken(std::string_view hexText) {
  return !hexText.empty() && fits(kDeviceToken, hexText);
}

}  // namespace tarvolin::HeaderFields
