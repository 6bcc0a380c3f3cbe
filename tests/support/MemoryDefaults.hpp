// A defaults store that keeps its suites in memory only, for tests that write many settings and
// do not look at the file: every write is as fast as a map insert. Safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/storage/DefaultsSuite.hpp"

namespace tarvolin::testing {

class MemoryDefaultsSuite final : public platform::DefaultsSuite {
 public:
  std::optional<platform::Value> value(const std::string& key) const override;
  bool set(const std::string& key, platform::Value value) override;
  bool setWhereAbsent(platform::Value::Dictionary values) override;
  bool setValuesWhere(platform::Value::Dictionary values,
                      const std::function<bool(const Stored&)>& condition) override;
  bool remove(const std::string& key) override;
  bool flush() override { return true; }
  platform::Value::Dictionary snapshot() const override;

 private:
  mutable std::mutex mutex_;
  platform::Value::Dictionary values_;
};

class MemoryDefaultsStore final : public platform::DefaultsStore {
 public:
  std::shared_ptr<platform::DefaultsSuite> suite(const std::string& name) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<MemoryDefaultsSuite>> suites_;
};

/// Installs a fresh, empty in-memory store in the environment.
std::shared_ptr<MemoryDefaultsStore> installMemoryDefaults();

}  // namespace tarvolin::testing
