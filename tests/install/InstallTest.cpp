// The installed package as a host project uses it: `cmake --install` of this build into a
// temporary prefix, then hosts outside the project built against that tree: a small one through
// find_package(Tarvolin) and through pkg-config, and the README's host examples, in C++ through
// find_package and in plain C through pkg-config, run against the installed development backend.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/ChildProcess.hpp"
#include "support/DevServerChild.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command line, output and errors together.
CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) {
    result.output.append(chunk, n);
  }
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const CommandResult install = run(std::string(TARVOLIN_CMAKE_COMMAND) + " --install " +
                                      quoted(TARVOLIN_BUILD_DIR) + " --prefix " + quoted(prefix()));
    ASSERT_EQ(install.status, 0) << install.output;
    host = folder.path() / "host";
    fs::create_directories(host);
  }

  fs::path prefix() const { return folder.path() / "prefix"; }
  /// The pkg-config file's folder in the installed tree.
  fs::path pkgConfigDir() const {
    for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
      if (entry.path().filename() == "tarvolin.pc") return entry.path().parent_path();
    }
    return {};
  }
  /// The shell text that gives the compiler and linker flags of the installed package.
  std::string pkgConfigFlags() const {
    return "$(PKG_CONFIG_PATH=" + quoted(pkgConfigDir()) + " pkg-config --cflags --libs tarvolin)";
  }
  static std::string source(const char* name) {
    return quoted(fs::path(TARVOLIN_TEST_SOURCE_DIR) / name);
  }

  struct ExampleRun {
    int status = -1;
    std::string output, errors;
    std::vector<std::string> lines;
  };
  /// Runs a host example with the installed development backend, which writes the deployment
  /// file into the example's sandbox, and the sample track to replay.
  ExampleRun runExample(const fs::path& program) {
    ExampleRun result;
    const fs::path home = folder.path() / ("home-" + program.filename().string());
    fs::create_directories(home);
    DevServerChild backend;
    const bool started =
        backend.start(prefix() / "bin/tarvolin-devserver", folder.path(), home / "deployment.json");
    EXPECT_TRUE(started) << backend.log();
    if (!started) return result;
    peers::ChildProcess example;
    const fs::path output = home / "out";
    const fs::path errors = home / "err";
    EXPECT_TRUE(example.start({program.string(), TARVOLIN_SAMPLE_TRACK}, output, errors,
                              {"TARVOLIN_HOME=" + home.string()}));
    result.status = example.wait();
    result.output = peers::readWholeFile(output);
    result.errors = peers::readWholeFile(errors);
    std::istringstream text(result.output);
    for (std::string line; std::getline(text, line);) result.lines.push_back(line);
    EXPECT_EQ(backend.stop(), 0) << backend.log();
    return result;
  }

  ScratchFolder folder{"tarvolin-install"};
  fs::path host;
};

TEST_F(InstallTest, TheTreeHoldsTheHeadersTheLibraryThePackageAndTheDevelopmentBackend) {
  for (const char* file : {"include/tarvolin/TarvolinUser.hpp", "include/tarvolin/Location.hpp",
                           "bin/tarvolin-devserver"}) {
    EXPECT_TRUE(fs::exists(prefix() / file)) << file;
  }
  EXPECT_FALSE(pkgConfigDir().empty());
  bool library = false, package = false;
  for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
    library = library || entry.path().filename() == "libtarvolin.a";
    package = package || entry.path().filename() == "TarvolinConfig.cmake";
  }
  EXPECT_TRUE(library);
  EXPECT_TRUE(package);
  // Nothing from the library's inside comes along.
  for (const auto& entry : fs::recursive_directory_iterator(prefix() / "include")) {
    EXPECT_NE(entry.path().extension(), ".cpp") << entry.path();
  }
  const CommandResult help = run(quoted(prefix() / "bin/tarvolin-devserver") + " --help");
  EXPECT_EQ(help.status, 0) << help.output;
}

TEST_F(InstallTest, AHostBuildsAndRunsThroughFindPackage) {
  std::ofstream(host / "CMakeLists.txt")
      << "cmake_minimum_required(VERSION 3.25)\n"
         "project(outside_host CXX)\n"
         "set(CMAKE_CXX_STANDARD 20)\n"
         "find_package(Tarvolin 3.1 REQUIRED)\n"
         "add_executable(host host.cc)\n"
         "target_link_libraries(host PRIVATE Tarvolin::tarvolin)\n"
         "add_executable(example host.cpp)\n"
         "target_link_libraries(example PRIVATE Tarvolin::tarvolin)\n";
  fs::copy_file(fs::path(TARVOLIN_TEST_SOURCE_DIR) / "host.cc", host / "host.cc");
  fs::copy_file(fs::path(TARVOLIN_EXAMPLES_DIR) / "host/host.cpp", host / "host.cpp");
  const fs::path build = host / "build";
  const CommandResult configure =
      run(std::string(TARVOLIN_CMAKE_COMMAND) + " -S " + quoted(host) + " -B " + quoted(build) +
          " -G Ninja -DCMAKE_CXX_COMPILER=" + quoted(TARVOLIN_CXX_COMPILER) +
          " -DCMAKE_PREFIX_PATH=" + quoted(prefix()));
  ASSERT_EQ(configure.status, 0) << configure.output;
  const CommandResult compile =
      run(std::string(TARVOLIN_CMAKE_COMMAND) + " --build " + quoted(build));
  ASSERT_EQ(compile.status, 0) << compile.output;
  const CommandResult hostRun = run(quoted(build / "host"));
  EXPECT_EQ(hostRun.status, 0) << hostRun.output;
  EXPECT_EQ(hostRun.output, "U1 A1 27 km\n");

  // The README's C++ example: a user, then each position it follows, and a normal end.
  const ExampleRun example = runExample(build / "example");
  EXPECT_EQ(example.status, 0) << example.output << example.errors;
  // The library's own console lines come in between.
  const auto user = std::find_if(example.lines.begin(), example.lines.end(),
                                 [](const auto& line) { return line.starts_with("user "); });
  ASSERT_NE(user, example.lines.end()) << example.output << example.errors;
  EXPECT_GT(user->size(), 5u);
  // Each position as the library hands it over: the activity and the fix, from the sample
  // track (a drive through Munich).
  int positions = 0;
  for (const auto& line : example.lines) {
    if (!line.starts_with("didUpdateLocation ")) continue;
    ++positions;
    EXPECT_TRUE(line.starts_with("didUpdateLocation M <+48.") ||
                line.starts_with("didUpdateLocation S <+48."))
        << line;
  }
  EXPECT_GE(positions, 5) << example.output;
}

TEST_F(InstallTest, AHostBuildsAndRunsThroughPkgConfig) {
  const CommandResult compile =
      run(std::string(TARVOLIN_CXX_COMPILER) + " -std=c++20 " + source("host.cc") + " -o " +
          quoted(host / "host") + " " + pkgConfigFlags());
  ASSERT_EQ(compile.status, 0) << compile.output;
  const CommandResult hostRun = run(quoted(host / "host"));
  EXPECT_EQ(hostRun.status, 0) << hostRun.output;
  EXPECT_EQ(hostRun.output, "U1 A1 27 km\n");
}

TEST_F(InstallTest, TheCExampleFollowsItsOwnPositionsAgainstTheInstalledDevelopmentBackend) {
  const CommandResult compile = run(std::string(TARVOLIN_C_COMPILER) + " -std=c11 -Wall -Werror " +
                                    quoted(fs::path(TARVOLIN_EXAMPLES_DIR) / "host/host.c") +
                                    " -o " + quoted(host / "chost") + " " + pkgConfigFlags());
  ASSERT_EQ(compile.status, 0) << compile.output;

  const ExampleRun example = runExample(host / "chost");
  EXPECT_EQ(example.status, 0) << example.output << example.errors;
  int users = 0;
  std::string userId;
  for (const auto& line : example.lines) {
    if (!line.starts_with("user ")) continue;
    ++users;
    const auto user = nlohmann::json::parse(line.substr(5), nullptr, false);
    ASSERT_TRUE(user.is_object()) << line;
    userId = user.value("userId", std::string());
    EXPECT_FALSE(userId.empty()) << line;
    EXPECT_EQ(user.value("account_id", std::string()), "devaccount") << line;
  }
  EXPECT_EQ(users, 1) << example.output;
  // Each position as the library hands it over, the fix inside it from the sample track (a
  // drive through Munich).
  int positions = 0;
  for (const auto& line : example.lines) {
    if (!line.starts_with("didUpdateLocation ")) continue;
    ++positions;
    const auto position = nlohmann::json::parse(line.substr(18), nullptr, false);
    ASSERT_TRUE(position.is_object()) << line;
    EXPECT_EQ(position.value("userId", std::string()), users == 1 ? userId : "") << line;
    EXPECT_NEAR(position["location"].value("latitude", 0.0), 48.14, 0.1) << line;
    EXPECT_NEAR(position["location"].value("longitude", 0.0), 11.58, 0.1) << line;
  }
  EXPECT_GE(positions, 5) << example.output;
}

// The README shows the examples as they are in examples/host/, so a copy from either works.
TEST(ReadmeTest, TheReadmeShowsTheHostExamplesWordForWord) {
  const std::string readme = peers::readWholeFile(TARVOLIN_README);
  for (const auto& [fence, file] :
       {std::pair{"```cpp\n", "host/host.cpp"}, std::pair{"```c\n", "host/host.c"}}) {
    const std::string example = peers::readWholeFile(fs::path(TARVOLIN_EXAMPLES_DIR) / file);
    ASSERT_FALSE(example.empty()) << file;
    EXPECT_NE(readme.find(fence + example + "```\n"), std::string::npos)
        << file << " is not shown as it is";
  }
}

}  // namespace
}  // namespace tarvolin::testing
