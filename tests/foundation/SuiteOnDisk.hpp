// Reads the library's settings suite back from its file, as a fresh process would see it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/SecureStore.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "support/FreshSandbox.hpp"
#include "support/FreshServices.hpp"

namespace tarvolin::testing {

inline std::filesystem::path suiteFile() {
  return platform::Environment::current().sandbox()->preferences() / "dodudovovode.sqlite";
}

/// The suite as it stands on disk now, read through a connection of its own.
inline platform::Value::Dictionary suiteOnDisk() {
  return platform::SqliteDefaultsSuite(suiteFile()).snapshot();
}

/// The raw bytes of the suite's file, of its write-ahead log, where recent changes are, and of
/// the slot file of the values written with every position (empty when there are none).
inline std::string suiteFileText() {
  auto wal = suiteFile();
  wal += "-wal";
  return platform::readFile(suiteFile()).value_or(std::string()) +
         platform::readFile(wal).value_or(std::string()) +
         platform::readFile(platform::SqliteDefaultsSuite::slotFileOf(suiteFile()))
             .value_or(std::string());
}

/// Starts each test in a sandbox of its own, made afresh, with its settings suite and secure
/// items there, and with the library's services made afresh, so that nothing an earlier test
/// left (the suite, the log, the object store, a service's state) is found by a later one, also
/// when they run in one process or again.
class FreshSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    freshServices();
    auto& env = platform::Environment::current();
    const auto sandbox = installFreshSandbox();
    env.setDefaults(std::make_shared<platform::SqliteDefaultsStore>(sandbox->preferences()));
    env.setSecureStore(
        std::make_shared<platform::FileSecureStore>(sandbox->library() / "Keychain"));
  }
};

}  // namespace tarvolin::testing
