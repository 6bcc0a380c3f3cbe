#include "support/FreshSandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Environment.hpp"

namespace tarvolin::testing {

std::shared_ptr<platform::Sandbox> installFreshSandbox() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  auto root = platform::Sandbox::defaultRoot();
  EXPECT_TRUE(root) << "TestMain sets TARVOLIN_HOME";
  auto sandbox = std::make_shared<platform::Sandbox>(root.value_or("/dev/null") / name);
  std::filesystem::remove_all(sandbox->root());
  platform::Environment::current().setSandbox(sandbox);
  return sandbox;
}

unsigned fileMode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

}  // namespace tarvolin::testing
