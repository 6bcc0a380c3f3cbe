// Every test program starts here. Each process (ctest runs one test case per process) gets a
// fresh sandbox folder, removed again when the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(__SANITIZE_THREAD__)
// A test's forked child may start threads of its own (a settings retry on the background queue,
// which the child's exit must wait for): ThreadSanitizer follows such a child only when told to.
extern "C" const char* __tsan_default_options() {
  return "die_after_fork=0";
}
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvolin-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  ::setenv("TARVOLIN_HOME", pattern.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return result;
}
