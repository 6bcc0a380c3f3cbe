/*
 * Default implementations of the suite's typed reads, batch reads and compound writes, each built
 * only on the virtual value, set, remove, flush and snapshot members that a concrete suite
 * supplies. Typed reads fetch one value and copy out the kind asked for.
 */
#include "platform/storage/DefaultsSuite.hpp"

namespace tarvolin::platform {

namespace {
template <class T>
std::optional<T> copyOf(const T* value) {
  // Copies the pointed-to value, so the result outlives the fetched Value it came from.
  if (value) return *value;
  return std::nullopt;
}
}  // namespace

std::optional<std::string> DefaultsSuite::text(const std::string& key) const {
  auto v = value(key);
  return v ? copyOf(v->text()) : std::nullopt;
}
std::optional<std::int64_t> DefaultsSuite::integer(const std::string& key) const {
  auto v = value(key);
  return v ? v->asInteger() : std::nullopt;
}
std::optional<double> DefaultsSuite::real(const std::string& key) const {
  auto v = value(key);
  return v ? v->real() : std::nullopt;
}
std::optional<bool> DefaultsSuite::flag(const std::string& key) const {
  auto v = value(key);
  return v ? v->flag() : std::nullopt;
}
std::optional<Date> DefaultsSuite::date(const std::string& key) const {
  auto v = value(key);
  return v ? v->date() : std::nullopt;
}
std::optional<Bytes> DefaultsSuite::bytes(const std::string& key) const {
  auto v = value(key);
  return v ? copyOf(v->bytes()) : std::nullopt;
}
std::optional<Value::List> DefaultsSuite::list(const std::string& key) const {
  auto v = value(key);
  return v ? copyOf(v->list()) : std::nullopt;
}
std::optional<Value::Dictionary> DefaultsSuite::dictionary(const std::string& key) const {
  auto v = value(key);
  return v ? copyOf(v->dictionary()) : std::nullopt;
}

// Each key gets its own fetched copy, so the pointer handed to `read` is valid only during that
// call.
void DefaultsSuite::readEach(std::span<const std::string> keys,
                             const std::function<void(std::size_t, const Value*)>& read) const {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto stored = value(keys[i]);
    read(i, stored ? &*stored : nullptr);
  }
}

bool DefaultsSuite::erase(const std::string& key) {
  // Flushes even when nothing was removed; true only when both the removal and the flush succeed.
  const bool removed = remove(key);
  return flush() && removed;
}

bool DefaultsSuite::setValues(Value::Dictionary values) {
  bool stored = true;
  // `set` comes first so that one failure does not skip the remaining keys by short-circuit.
  for (auto& [key, value] : values) stored = set(key, std::move(value)) && stored;
  return stored;
}

bool DefaultsSuite::setWhereAbsent(Value::Dictionary values) {
  // Keys that already hold a value are dropped first; if none are left, setValues answers true.
  std::erase_if(values, [this](const auto& entry) { return value(entry.first).has_value(); });
  return setValues(std::move(values));
}

bool DefaultsSuite::setValuesWhere(Value::Dictionary values,
                                   const std::function<bool(const Stored&)>& condition) {
  // When the condition fails, the result only reports whether earlier writes are on disk.
  if (!condition([this](const std::string& key) { return value(key); })) return flush();
  return setValues(std::move(values));
}

bool DefaultsSuite::append(const std::string& key, Value item) {
  // A missing key or a non-list value starts an empty list, so the result is `[item]`.
  auto items = list(key).value_or(Value::List());
  items.push_back(std::move(item));
  return set(key, Value(std::move(items)));
}

void DefaultsSuite::arrangeKeptApart(const std::set<std::string>&) {}

bool DefaultsSuite::removeAllExcept(const std::set<std::string>& kept) {
  bool removed = true;
  // Iterates a copy, so removing keys does not disturb the loop; every unkept key is tried.
  for (const auto& [key, value] : snapshot()) {
    if (!kept.count(key)) removed = remove(key) && removed;
  }
  return flush() && removed;
}

}  // namespace tarvolin::platform
