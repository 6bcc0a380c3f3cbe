/*
 * Builds per-test paths from the running test's name, under TARVOLIN_HOME for the sandbox and
 * under its Tests folder for scratch folders.
 */
#include "support/FreshSandbox.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/Environment.hpp"

namespace tarvolin::testing {

namespace {

// The running test's name, fit for a file name.
std::string testName() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // With no running test, the name falls back to "test".
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
  for (char& c : name) {
    // Parameterized names contain '/'. For example, "Prefix/Suite.Case/0" becomes
    // "Prefix_Suite.Case_0", one path component.
    if (c == '/') c = '_';
  }
  return name;
}

}  // namespace

std::shared_ptr<platform::Sandbox> installFreshSandbox() {
  const std::string name = testName();
  auto root = platform::Sandbox::defaultRoot();
  // EXPECT, not ASSERT: the failure is recorded and the function still returns a sandbox.
  EXPECT_TRUE(root) << "TestMain sets TARVOLIN_HOME";
  auto sandbox = std::make_shared<platform::Sandbox>(root.value_or("/dev/null") / name);
  // Anything left by an earlier run of the same test is removed before the sandbox is installed.
  std::filesystem::remove_all(sandbox->root());
  platform::Environment::current().setSandbox(sandbox);
  return sandbox;
}

std::filesystem::path freshFolder() {
  const auto parent = platform::Environment::current().sandbox()->root() / "Tests";
  std::error_code ignored;
  std::filesystem::create_directories(parent, ignored);
  std::string pattern = (parent / (testName() + "-XXXXXX")).string();
  // mkdtemp replaces the Xs in place with a unique suffix and creates the folder with mode 0700.
  // The edited pattern is what gets returned.
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
  return pattern;
}

unsigned fileMode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // Keeps only the permission bits. For example, a regular file whose st_mode is 0100600 gives
  // 0600.
  return info.st_mode & 0777;
}

}  // namespace tarvolin::testing
