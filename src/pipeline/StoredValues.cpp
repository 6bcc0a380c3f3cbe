/*
 * Copies an object's attributes into a dictionary by trying each value accessor in turn (text,
 * real, int16, flag); an attribute of none of these kinds is skipped.
 */
#include "pipeline/StoredValues.hpp"

namespace tarvolin {

platform::Value::Dictionary storedValues(const platform::ManagedObject& object) {
  platform::Value::Dictionary values;
  for (const auto& attribute : object.entity().attributes()) {
    const auto value = object.value(attribute.name);
    if (const auto* text = value.text()) {
      // The outer test picks the text kind; the inner one drops a text that is absent.
      if (*text) values.emplace(attribute.name, **text);
    } else if (const double* real = value.real()) {
      values.emplace(attribute.name, *real);
    } else if (const auto* int16 = value.int16()) {
      values.emplace(attribute.name, *int16);
    } else if (const bool* flag = value.flag()) {
      values.emplace(attribute.name, *flag);
    }
  }
  return values;
}

}  // namespace tarvolin
