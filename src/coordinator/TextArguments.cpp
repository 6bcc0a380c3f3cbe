#include "coordinator/TextArguments.hpp"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/ErrorCode.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"
#include "rest/HeaderFields.hpp"

namespace tarvolin {

namespace {

using nlohmann::json;

// Goes through a host's JSON value with a list of its own, however deep the value nests, and
// stops at the first fault: the walk never goes below the deepest level allowed, and never lists
// more values than the size allows.
class JsonWalk {
 public:
  /// The value, found at `level` (the level an array or object would open).
  const char* add(const json& value, std::size_t level) {
    if (const char* fault = count(1)) return fault;
    left_.emplace_back(&value, level);
    return nullptr;
  }

  /// An object at the first level, given as its members.
  const char* addObject(const json::object_t& object) {
    if (const char* fault = count(1)) return fault;
    return addMembers(object, 1);
  }

  /// Looks at every value added and what it holds.
  const char* finish() {
    while (!left_.empty()) {
      const auto [value, level] = left_.back();
      left_.pop_back();
      if (value->is_string()) {
        if (const char* fault = text(value->get_ref<const std::string&>())) return fault;
        continue;
      }
      if (!value->is_structured()) continue;
      if (level > TextArguments::kMostLevels) return TextArguments::ERROR_JSON_TOO_DEEP;
      if (const auto* object = value->get_ptr<const json::object_t*>()) {
        if (const char* fault = addMembers(*object, level)) return fault;
        continue;
      }
      for (const auto& element : *value) {
        if (const char* fault = add(element, level + 1)) return fault;
      }
    }
    return nullptr;
  }

 private:
  // The members of an object that opens `level`.
  const char* addMembers(const json::object_t& object, std::size_t level) {
    for (const auto& [key, member] : object) {
      if (const char* fault = text(key)) return fault;
      if (const char* fault = add(member, level + 1)) return fault;
    }
    return nullptr;
  }

  const char* count(std::size_t bytes) {
    bytes_ += bytes;
    return bytes_ > TextArguments::kMostBytes ? TextArguments::ERROR_JSON_TOO_LARGE : nullptr;
  }

  const char* text(const std::string& text) {
    if (const char* fault = count(text.size())) return fault;
    return isValidUtf8(text) ? nullptr : TextArguments::ERROR_NOT_UTF8;
  }

  std::vector<std::pair<const json*, std::size_t>> left_;
  std::size_t bytes_ = 0;
};

}  // namespace

const char* TextArguments::fault(std::string_view text) {
  if (text.size() > kMostBytes) return ERROR_TEXT_TOO_LONG;
  return isValidUtf8(text) ? nullptr : ERROR_NOT_UTF8;
}

const char* TextArguments::fault(const std::string& text) {
  return fault(std::string_view(text));
}

const char* TextArguments::fault(const std::optional<std::string>& text) {
  return text ? fault(std::string_view(*text)) : nullptr;
}

const char* TextArguments::fault(const json& value) {
  JsonWalk walk;
  if (const char* fault = walk.add(value, 1)) return fault;
  return walk.finish();
}

const char* TextArguments::fault(const json::object_t& value) {
  JsonWalk walk;
  if (const char* fault = walk.addObject(value)) return fault;
  return walk.finish();
}

const char* TextArguments::fault(const std::optional<json::object_t>& value) {
  return value ? fault(*value) : nullptr;
}

const char* TextArguments::fault(const std::optional<TarvolinPublish>& options) {
  return options && options->meta_data ? fault(*options->meta_data) : nullptr;
}

std::size_t TextArguments::boundedLength(const char* text) {
  return text != nullptr ? ::strnlen(text, kMostBytes + 1) : 0;
}

const char* TextArguments::faultOfJsonText(const char* text) {
  if (text == nullptr) return nullptr;
  const std::string_view view(text, boundedLength(text));
  if (view.size() > kMostBytes) return ERROR_JSON_TOO_LARGE;
  if (!isValidUtf8(view)) return ERROR_NOT_UTF8;
  return platform::jsonNestingWithin(view, kMostLevels) ? nullptr : ERROR_JSON_TOO_DEEP;
}

TarvolinError TextArguments::refusal(const char* reason) {
  return makeError(ErrorCode::KX402, reason);
}

// The refusal names the bound.
static_assert(HeaderFields::kMostDeviceTokenBytes == 4088);

const char* TextArguments::fault(std::span<const std::uint8_t> deviceToken) {
  return deviceToken.size() > HeaderFields::kMostDeviceTokenBytes ? ERROR_TOKEN_TOO_LONG : nullptr;
}

void TextArguments::printRefusal(const char* reason) {
  platform::Environment::current().console()->printLine(rawValue(ErrorCode::KX402) + " " + reason);
}

}  // namespace tarvolin
