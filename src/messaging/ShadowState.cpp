/*
 * Extracts the two boolean switches from a shadow document's state.desired object, going one level
 * at a time through records::member and treating a nullptr result as absent.
 */
#include "messaging/ShadowState.hpp"

#include <nlohmann/json.hpp>

#include "records/RecordReading.hpp"

namespace tarvolin {

std::optional<bool> ShadowState::flag(const nlohmann::json& desired, const char* key) {
  const nlohmann::json* value = records::member(desired, key);
  // A string "true" or a number 1 is not a boolean here, so such a value leaves the switch absent.
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const nlohmann::json* ShadowState::desired(const nlohmann::json& shadowDocument) {
  const nlohmann::json* state = records::member(shadowDocument, "state");
  if (state == nullptr) return nullptr;
  const nlohmann::json* desired = records::member(*state, "desired");
  return desired != nullptr && desired->is_object() ? desired : nullptr;
}

ShadowState ShadowState::fromDictionary(const nlohmann::json& shadowDocument) {
  ShadowState shadow;
  if (const nlohmann::json* values = desired(shadowDocument)) {
    shadow.location_tracking = flag(*values, "location_tracking");
    shadow.pub_sub = flag(*values, "pub/sub");
  }
  return shadow;
}

}  // namespace tarvolin
