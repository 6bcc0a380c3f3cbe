/*
 * Reads and writes typed values in the settings suite the environment provides, plus texts in its
 * secure store. userDefaultValue finds the suite and caches it per defaults generation, and every
 * getter and setter goes through it. Setters do nothing when no suite exists. Getters then, or for
 * a missing or differently typed value, fall back to empty text, zero, false, an empty list or
 * dictionary, or the current time.
 */
#include "foundation/SharedUtil.hpp"

#include <set>

#include "foundation/GuardedSharedPtr.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

using platform::Value;

namespace {

std::optional<Value> stored(const std::string& key) {
  auto suite = SharedUtil::userDefaultValue();
  return suite ? suite->value(key) : std::nullopt;
}

void store(const std::string& key, Value value) {
  if (auto suite = SharedUtil::userDefaultValue()) suite->set(key, std::move(value));
}

}  // namespace

std::shared_ptr<platform::DefaultsSuite> SharedUtil::userDefaultValue() {
  // Every settings read comes here, dozens per position: the suite found is kept for as long as
  // the environment keeps the same store. What is kept, the name and the keys are never
  // destroyed, since the library's threads may still read settings while the process exits.
  struct Found {
    std::uint64_t generation;
    std::shared_ptr<platform::DefaultsSuite> suite;
  };
  // Holds the generation together with the suite found for it, so the two are always read as one
  // pair.
  static auto& kept = *new GuardedSharedPtr<const Found>();
  auto& env = platform::Environment::current();
  const auto generation = env.defaultsGeneration();
  // The fast path: the same generation means the same store, so the cached suite is reused; a
  // changed generation, e.g. a store swapped in by a test, forces a fresh lookup.
  if (const auto found = kept.load(); found && found->generation == generation) return found->suite;

  static const std::string& name = *new std::string(kUserDefaultsuiteName);
  // Written with every position: a transaction each would cost more than the position's
  // message; the suite keeps them where a change is one small write.
  static const auto& frequent = *new std::set<std::string>{
      kOrvaneLatitude, kOrvaneLongitude, kOrvaneHorizontalAccuracy, kOrvaneTimeStamp, kOrvaneSpeed};
  auto store = env.defaults();
  auto suite = store ? store->suite(name) : nullptr;
  // Nothing is cached on failure, so the next call tries again rather than remembering the
  // absence.
  if (!suite) return nullptr;
  // Applied to every suite before it is cached, so each fresh lookup after a generation change
  // sets it again.
  suite->keepApart(frequent);
  kept.store(std::make_shared<const Found>(Found{generation, suite}));
  return suite;
}

void SharedUtil::setDefaultString(const std::string& value, const std::string& key) {
  store(key, Value(value));
}

std::string SharedUtil::getDefaultString(const std::string& key) {
  return asText(stored(key));
}

void SharedUtil::setDefaultInteger(std::int64_t value, const std::string& key) {
  store(key, Value(value));
}

std::int64_t SharedUtil::getDefaultInteger(const std::string& key) {
  return asInteger(stored(key));
}

void SharedUtil::setDefaultDouble(double value, const std::string& key) {
  store(key, Value(value));
}

double SharedUtil::getDefaultDouble(const std::string& key) {
  // Tries real, then integer, then flag: a stored 3 gives 3.0, true gives 1.0, and text gives 0.0.
  const auto value = stored(key);
  if (!value) return 0.0;
  if (auto d = value->real()) return *d;
  if (auto i = value->integer()) return static_cast<double>(*i);
  if (auto f = value->flag()) return *f ? 1.0 : 0.0;
  return 0.0;
}

void SharedUtil::setDefaultDate(platform::Date value, const std::string& key) {
  store(key, Value(value));
}

platform::Date SharedUtil::getDefaultDate(const std::string& key) {
  const auto value = stored(key);
  if (value) {
    if (auto date = value->date()) return *date;
  }
  // A missing or non-date value yields the clock's current time, which is not stored, so two calls
  // for an absent key give different dates.
  return platform::Environment::current().clock()->now();
}

void SharedUtil::setDefaultArray(const std::vector<std::string>& value, const std::string& key) {
  store(key, Value(Value::List(value.begin(), value.end())));
}

std::vector<std::string> SharedUtil::getDefaultArray(const std::string& key) {
  const auto value = stored(key);
  const Value::List* list = value ? value->list() : nullptr;
  if (!list) return {};
  std::vector<std::string> texts;
  texts.reserve(list->size());
  // All or nothing: one non-text item empties the whole result, so ["a", 1] gives an empty list,
  // not ["a"].
  for (const auto& item : *list) {
    const std::string* text = item.text();
    if (!text) return {};
    texts.push_back(*text);
  }
  return texts;
}

void SharedUtil::setDefaultBoolean(bool value, const std::string& key) {
  store(key, Value(value));
}

bool SharedUtil::getDefaultBoolean(const std::string& key) {
  return asBoolean(stored(key));
}

// The optional overloads only hand the pointer overloads below a null pointer for an absent value.
std::string SharedUtil::asText(const std::optional<Value>& value) {
  return asText(value ? &*value : nullptr);
}

std::int64_t SharedUtil::asInteger(const std::optional<Value>& value) {
  return asInteger(value ? &*value : nullptr);
}

bool SharedUtil::asBoolean(const std::optional<Value>& value) {
  return asBoolean(value ? &*value : nullptr);
}

std::string SharedUtil::asText(const Value* value) {
  const std::string* text = value ? value->text() : nullptr;
  return text ? *text : std::string();
}

std::int64_t SharedUtil::asInteger(const Value* value) {
  // Any value asInteger cannot convert, like a missing one, counts as 0.
  return value ? value->asInteger().value_or(0) : 0;
}

// Tries flag, then integer, then real: 2 and 0.5 count as true, while text such as "true" counts
// as false.
bool SharedUtil::asBoolean(const Value* value) {
  if (!value) return false;
  if (auto f = value->flag()) return *f;
  if (auto i = value->integer()) return *i != 0;
  if (auto d = value->real()) return *d != 0.0;
  return false;
}

void SharedUtil::setDefaultDictionary(const Value::Dictionary& value, const std::string& key) {
  store(key, Value(value));
}

Value::Dictionary SharedUtil::getDefaultDictionary(const std::string& key) {
  const auto value = stored(key);
  const Value::Dictionary* dictionary = value ? value->dictionary() : nullptr;
  // Returns a copy, so changing it does not touch the stored dictionary until it is set again.
  return dictionary ? *dictionary : Value::Dictionary();
}

void SharedUtil::removeKey(const std::string& key) {
  if (auto suite = userDefaultValue()) suite->remove(key);
}

void SharedUtil::setDefaults(platform::Value::Dictionary values) {
  // Hands the whole dictionary to the suite in one call instead of one set per key.
  if (auto suite = userDefaultValue()) suite->setValues(std::move(values));
}

void SharedUtil::setDefaultsWhereAbsent(platform::Value::Dictionary values) {
  // Like setDefaults, but the suite is asked to write only keys it does not hold yet.
  if (auto suite = userDefaultValue()) suite->setWhereAbsent(std::move(values));
}

bool SharedUtil::setSecureString(const std::string& value, const std::string& key) {
  auto secure = platform::Environment::current().secureStore();
  // False both when the environment has no secure store and when the store refuses the write.
  return secure && secure->set(key, value);
}

std::string SharedUtil::getSecureString(const std::string& key) {
  auto secure = platform::Environment::current().secureStore();
  if (!secure) return {};
  // A missing item and a missing store both give empty text, which callers cannot tell apart from
  // a stored empty text.
  return secure->get(key).value_or(std::string());
}

bool SharedUtil::removeSecureString(const std::string& key) {
  auto secure = platform::Environment::current().secureStore();
  // False when no secure store exists, otherwise whatever the store's remove reports.
  return secure && secure->remove(key);
}

}  // namespace tarvolin
