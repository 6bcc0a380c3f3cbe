// Reads the library's settings suite back from its file, as a fresh process would see it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"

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

/// Starts each test with an empty suite and no secure items, so the tests of one program also
/// pass when they run in one process.
class FreshSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = platform::Environment::current();
    auto suite = env.defaults()->suite("dodudovovode");
    for (const auto& [key, value] : suite->snapshot()) suite->remove(key);
    env.secureStore()->remove("OrvaneSDKToken");
    env.secureStore()->remove("awsPassPhrase");
  }
};

}  // namespace tarvolin::testing
