/*
 * Builds store errors and writes them as text. make stores the description as the only
 * user-information entry, and description embeds userInfoDescription, which calls description on
 * the underlying error, so a chain of causes prints as nested braces.
 */
#include "platform/objectstore/StoreError.hpp"

namespace tarvolin::platform {

StoreError StoreError::make(std::string domain, int code, std::string description) {
  StoreError error;
  error.domain = std::move(domain);
  error.code = code;
  error.userInfo.emplace_back(kDescriptionKey, std::move(description));
  return error;
}

std::string StoreError::localizedDescription() const {
  for (const auto& [key, value] : userInfo) {
    if (key == kDescriptionKey) return value;
  }
  return {};
}

std::string StoreError::description() const {
  return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
         localizedDescription() + "\" UserInfo=" + userInfoDescription();
}

std::string StoreError::userInfoDescription() const {
  std::string text = "{";
  for (const auto& [key, value] : userInfo) {
    // A size above 1 means an entry follows the opening brace, so a separator comes first: two
    // entries print as {a=x, b=y}.
    if (text.size() > 1) text += ", ";
    text += key + "=" + value;
  }
  if (underlying) {
    if (text.size() > 1) text += ", ";
    text += std::string(kUnderlyingErrorKey) + "=" + underlying->description();
  }
  return text + "}";
}

}  // namespace tarvolin::platform
