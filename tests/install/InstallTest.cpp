// The installed package as a host project uses it: `cmake --install` of this build into a
// temporary prefix, then a small host outside the project built against that tree, once through
// find_package(Tarvolin) and once through pkg-config, and a plain C host through tarvolin.h that
// creates a user against the installed development backend.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "peers/ChildProcess.hpp"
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
         "target_link_libraries(host PRIVATE Tarvolin::tarvolin)\n";
  fs::copy_file(fs::path(TARVOLIN_TEST_SOURCE_DIR) / "host.cc", host / "host.cc");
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

TEST_F(InstallTest, APlainCHostCreatesAUserAgainstTheInstalledDevelopmentBackend) {
  const CommandResult compile =
      run(std::string(TARVOLIN_C_COMPILER) + " -std=c11 -Wall -Werror " + source("host.c") +
          " -o " + quoted(host / "chost") + " " + pkgConfigFlags());
  ASSERT_EQ(compile.status, 0) << compile.output;

  // The installed backend, on free loopback ports, pointing the host's sandbox at itself.
  const fs::path home = folder.path() / "home";
  fs::create_directories(home);
  peers::ChildProcess backend;
  const fs::path backendOutput = folder.path() / "devserver.out";
  ASSERT_TRUE(backend.start({(prefix() / "bin/tarvolin-devserver").string(), "--state",
                             (folder.path() / "state").string(), "--deployment",
                             (home / "deployment.json").string(), "--quiet"},
                            backendOutput, folder.path() / "devserver.log"));
  const auto deadline = std::chrono::steady_clock::now() + peers::kPeerWaitLimit;
  while (peers::readWholeFile(backendOutput).find("ready") == std::string::npos &&
         !backend.exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(peers::readWholeFile(backendOutput).find("tarvolin-devserver ready"), std::string::npos)
      << peers::readWholeFile(folder.path() / "devserver.log");

  peers::ChildProcess chost;
  const fs::path hostOutput = folder.path() / "chost.out";
  ASSERT_TRUE(chost.start({(host / "chost").string(), "pk_dev_local"}, hostOutput,
                          folder.path() / "chost.err", {"TARVOLIN_HOME=" + home.string()}));
  const int status = chost.wait();
  const std::string output = peers::readWholeFile(hostOutput);
  EXPECT_EQ(status, 0) << output << peers::readWholeFile(folder.path() / "chost.err");
  std::istringstream lines(output);
  int users = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("user ")) continue;
    ++users;
    const auto user = nlohmann::json::parse(line.substr(5), nullptr, false);
    ASSERT_TRUE(user.is_object()) << line;
    EXPECT_FALSE(user.value("userId", std::string()).empty()) << line;
    EXPECT_EQ(user.value("account_id", std::string()), "devaccount") << line;
  }
  EXPECT_EQ(users, 1) << output;
  EXPECT_NE(output.find("handler calls 1\n"), std::string::npos) << output;
  EXPECT_EQ(backend.stop(), 0);
}

}  // namespace
}  // namespace tarvolin::testing
