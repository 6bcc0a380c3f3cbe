/*
 * Keeps each defaults suite as a map in memory, guarded by its own mutex. The store hands out one
 * shared suite per name, made at the first request for that name, and installMemoryDefaults puts a
 * new, empty store into the environment. Every write returns true, since no file is involved.
 */
#include "support/MemoryDefaults.hpp"

#include "platform/Environment.hpp"

namespace tarvolin::testing {

std::optional<platform::Value> MemoryDefaultsSuite::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool MemoryDefaultsSuite::set(const std::string& key, platform::Value value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(key, std::move(value));
  return true;
}

bool MemoryDefaultsSuite::setWhereAbsent(platform::Value::Dictionary values) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves a key that is already stored untouched, so stored values win over the given
  // ones.
  for (auto& [key, value] : values) values_.try_emplace(key, std::move(value));
  return true;
}

bool MemoryDefaultsSuite::setValuesWhere(platform::Value::Dictionary values,
                                         const std::function<bool(const Stored&)>& condition) {
  std::lock_guard lock(mutex_);
  // The condition reads stored values through this lookup, which runs under the lock already held,
  // so the check and the writes after it are one step for other threads.
  const auto stored = [this](const std::string& key) {
    const auto found = values_.find(key);
    return found != values_.end() ? std::optional(found->second) : std::nullopt;
  };
  // When the condition fails, nothing is written and the call still returns true.
  if (!condition(stored)) return true;
  for (auto& [key, value] : values) values_.insert_or_assign(key, std::move(value));
  return true;
}

bool MemoryDefaultsSuite::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
  return true;
}

platform::Value::Dictionary MemoryDefaultsSuite::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::shared_ptr<platform::DefaultsSuite> MemoryDefaultsStore::suite(const std::string& name) {
  std::lock_guard lock(mutex_);
  // operator[] makes an empty slot the first time a name is used, so later calls with the same
  // name share one suite.
  auto& suite = suites_[name];
  if (!suite) suite = std::make_shared<MemoryDefaultsSuite>();
  return suite;
}

std::shared_ptr<MemoryDefaultsStore> installMemoryDefaults() {
  auto store = std::make_shared<MemoryDefaultsStore>();
  platform::Environment::current().setDefaults(store);
  return store;
}

}  // namespace tarvolin::testing
