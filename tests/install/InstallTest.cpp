// The installed package as a host project uses it: `cmake --install` of this build into a
// temporary prefix, then hosts outside the project built against that tree exactly as the README
// shows (its CMake project and its pkg-config lines, in C++ and in C, with no flag of their own),
// and the README's host examples run against the installed development backend.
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

/// A fenced block of the README: its language and its text.
struct ReadmeBlock {
  std::string language, body;
};

std::vector<ReadmeBlock> readmeBlocks() {
  std::vector<ReadmeBlock> blocks;
  std::istringstream text(peers::readWholeFile(TARVOLIN_README));
  ReadmeBlock* open = nullptr;
  for (std::string line; std::getline(text, line);) {
    if (open == nullptr && line.starts_with("```")) {
      open = &blocks.emplace_back(ReadmeBlock{line.substr(3), {}});
    } else if (open != nullptr && line == "```") {
      open = nullptr;
    } else if (open != nullptr) {
      open->body += line + "\n";
    }
  }
  return blocks;
}

/// The README's block of that language that holds `containing`, as it stands.
std::string readmeBlock(const std::string& language, const std::string& containing) {
  for (const auto& block : readmeBlocks()) {
    if (block.language == language && block.body.find(containing) != std::string::npos) {
      return block.body;
    }
  }
  ADD_FAILURE() << "the README shows no " << language << " block with " << containing;
  return {};
}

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

  /// Runs, in the host's folder with PREFIX naming the installed tree, the README's shell lines
  /// that start with one of `starts` (in the README's order, as a user copies them), then
  /// `after`. Nothing is added to them: no compiler flag, no standard.
  CommandResult runReadmeLines(const std::vector<std::string>& starts,
                               const std::string& after = {}) const {
    std::string script = "set -e\ncd " + quoted(host) + "\nPREFIX=" + quoted(prefix()) + "\n";
    int lines = 0;
    for (const auto& block : readmeBlocks()) {
      if (block.language != "sh") continue;
      std::istringstream text(block.body);
      for (std::string line; std::getline(text, line);) {
        if (std::any_of(starts.begin(), starts.end(),
                        [&](const auto& start) { return line.starts_with(start); })) {
          script += line + "\n";
          ++lines;
        }
      }
    }
    EXPECT_GE(lines, static_cast<int>(starts.size())) << "the README lost its build lines";
    const fs::path file = host / "readme-lines.sh";
    std::ofstream(file) << script << after << "\n";
    return run("sh " + quoted(file));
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

TEST_F(InstallTest, TheReadmesCMakeProjectBuildsTheCppExampleWhichRuns) {
  std::ofstream(host / "CMakeLists.txt") << readmeBlock("cmake", "find_package(Tarvolin");
  fs::copy_file(fs::path(TARVOLIN_EXAMPLES_DIR) / "host/host.cpp", host / "host.cpp");
  const CommandResult build = runReadmeLines({"cmake "});
  ASSERT_EQ(build.status, 0) << build.output;

  // The README's C++ example: a user, then each position it follows, and a normal end.
  const ExampleRun example = runExample(host / "build/host");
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

TEST_F(InstallTest, AHostBuildsAndRunsThroughPkgConfigWithNoFlagOfItsOwn) {
  // The README's C++ line, then a small host built the same way, which runs.
  fs::copy_file(fs::path(TARVOLIN_EXAMPLES_DIR) / "host/host.cpp", host / "host.cpp");
  fs::copy_file(fs::path(TARVOLIN_TEST_SOURCE_DIR) / "host.cc", host / "small.cc");
  const CommandResult compile =
      runReadmeLines({"export PKG_CONFIG_PATH=", "g++ "},
                     "g++ small.cc -o small $(pkg-config --cflags --libs tarvolin)");
  ASSERT_EQ(compile.status, 0) << compile.output;
  EXPECT_TRUE(fs::exists(host / "host"));
  const CommandResult hostRun = run(quoted(host / "small"));
  EXPECT_EQ(hostRun.status, 0) << hostRun.output;
  EXPECT_EQ(hostRun.output, "U1 A1 27 km\n");
}

TEST_F(InstallTest, TheCExampleFollowsItsOwnPositionsAgainstTheInstalledDevelopmentBackend) {
  fs::copy_file(fs::path(TARVOLIN_EXAMPLES_DIR) / "host/host.c", host / "host.c");
  const CommandResult compile = runReadmeLines({"export PKG_CONFIG_PATH=", "gcc "});
  ASSERT_EQ(compile.status, 0) << compile.output;

  const ExampleRun example = runExample(host / "host-c");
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
