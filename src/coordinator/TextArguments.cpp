#include "coordinator/TextArguments.hpp"

#include <vector>

#include "foundation/ErrorCode.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

bool TextArguments::valid(std::string_view text) {
  return isValidUtf8(text);
}

bool TextArguments::valid(const std::string& text) {
  return isValidUtf8(text);
}

bool TextArguments::valid(const std::optional<std::string>& text) {
  return !text || isValidUtf8(*text);
}

bool TextArguments::valid(const nlohmann::json& value) {
  // A host's JSON may nest as deep as it likes: the walk keeps its own list of what is left.
  std::vector<const nlohmann::json*> left{&value};
  while (!left.empty()) {
    const nlohmann::json& item = *left.back();
    left.pop_back();
    if (item.is_string()) {
      if (!isValidUtf8(item.get_ref<const std::string&>())) return false;
    } else if (item.is_object()) {
      for (const auto& [key, member] : item.items()) {
        if (!isValidUtf8(key)) return false;
        left.push_back(&member);
      }
    } else if (item.is_array()) {
      for (const auto& element : item) left.push_back(&element);
    }
  }
  return true;
}

bool TextArguments::valid(const nlohmann::json::object_t& value) {
  for (const auto& [key, member] : value) {
    if (!isValidUtf8(key) || !valid(member)) return false;
  }
  return true;
}

bool TextArguments::valid(const std::optional<nlohmann::json::object_t>& value) {
  return !value || valid(*value);
}

bool TextArguments::valid(const std::optional<TarvolinPublish>& options) {
  return !options || !options->meta_data || valid(*options->meta_data);
}

TarvolinError TextArguments::refusal() {
  return makeError(ErrorCode::KX402, ERROR_NOT_UTF8);
}

void TextArguments::printRefusal() {
  platform::Environment::current().console()->printLine(ERROR_NOT_UTF8);
}

}  // namespace tarvolin
