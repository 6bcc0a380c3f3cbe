// Reads the library's settings suite back from its file, as a fresh process would see it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/storage/DefaultsSuite.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::testing {

inline std::filesystem::path suiteFile() {
  return platform::Environment::current().sandbox()->preferences() / "dodudovovode.json";
}

/// The suite as it stands on disk now.
inline platform::Value::Dictionary suiteOnDisk() {
  return platform::JsonDefaultsSuite(suiteFile()).snapshot();
}

/// The raw bytes of the suite's file (empty when there is none).
inline std::string suiteFileText() {
  return platform::readFile(suiteFile()).value_or(std::string());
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
