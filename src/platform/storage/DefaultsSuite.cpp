#include "platform/storage/DefaultsSuite.hpp"

#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {
template <class T>
std::optional<T> copyOf(const T* value) {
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
  return v ? v->integer() : std::nullopt;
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

JsonDefaultsSuite::JsonDefaultsSuite(std::filesystem::path file) : file_(std::move(file)) {
  const auto text = readFile(file_);
  if (!text) return;
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return;
  for (const auto& [key, stored] : json.items()) {
    if (auto value = Value::fromJson(stored)) values_.emplace(key, std::move(*value));
  }
}

std::optional<Value> JsonDefaultsSuite::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool JsonDefaultsSuite::set(const std::string& key, Value value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(key, std::move(value));
  dirty_ = true;
  return persistLocked();
}

bool JsonDefaultsSuite::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key) == 0 && !dirty_) return true;
  dirty_ = true;
  return persistLocked();
}

bool JsonDefaultsSuite::flush() {
  std::lock_guard lock(mutex_);
  return !dirty_ || persistLocked();
}

Value::Dictionary JsonDefaultsSuite::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool JsonDefaultsSuite::persistLocked() {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [key, value] : values_) json[key] = value.toJson();
  std::string text;
  try {
    // Texts that are not valid UTF-8 are stored with the bad bytes replaced, never dropped.
    text = json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return false;
  }
  if (!writeFileAtomically(file_, text, 0600)) return false;
  dirty_ = false;
  return true;
}

JsonDefaultsStore::JsonDefaultsStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::shared_ptr<DefaultsSuite> JsonDefaultsStore::suite(const std::string& name) {
  if (!isSafeFileName(name)) return nullptr;
  std::lock_guard lock(mutex_);
  auto& suite = suites_[name];
  if (!suite) suite = std::make_shared<JsonDefaultsSuite>(folder_ / (name + ".json"));
  return suite;
}

}  // namespace tarvolin::platform
