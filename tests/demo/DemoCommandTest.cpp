// What the demo's commands answer before any work: help at once, and a usage error for a track
// that cannot be replayed, before the backend starts. Tools that would install, build or start
// something are replaced by ones that leave a mark, so that the test sees whether they ran. And
// the README's commands for the backend run a program that is there to run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "demo/DevBackend.hpp"
#include "peers/ChildProcess.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;

class DemoCommandTest : public ::testing::Test {
 protected:
  struct Ended {
    int status = -1;
    std::string output;
    std::string errors;
  };

  // A program that notes its name in the marks file and fails.
  fs::path standIn(const std::string& name) const {
    const fs::path program = tools() / name;
    std::ofstream(program) << "#!/bin/sh\necho " << name << " >> '" << marks().string()
                           << "'\nexit 1\n";
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  fs::path tools() const { return folder.path() / "tools"; }
  fs::path marks() const { return folder.path() / "marks"; }
  std::string marked() const { return peers::readWholeFile(marks()); }

  Ended run(const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment = {}) const {
    peers::ChildProcess process;
    Ended ended;
    const fs::path out = folder.path() / "out";
    const fs::path err = folder.path() / "err";
    fs::remove(out);
    fs::remove(err);
    if (!process.start(arguments, out, err, environment)) return ended;
    ended.status = process.wait();
    ended.output = peers::readWholeFile(out);
    ended.errors = peers::readWholeFile(err);
    return ended;
  }

  void SetUp() override { fs::create_directories(tools()); }

  ScratchFolder folder{"tarvolin-demo-command"};
};

TEST_F(DemoCommandTest, HelpAnswersAtOnceWithNothingInstalledBuiltOrStarted) {
  for (const char* tool : {"cmake", "ninja", "apt-get", "sudo", "dpkg-query"}) standIn(tool);
  const fs::path script = fs::path(TARVOLIN_TEST_SOURCE_DIR) / "../../scripts/demo";
  const std::string path = "PATH=" + tools().string() + ":/usr/bin:/bin";
  const fs::path build = folder.path() / "build";
  const std::string buildDir = "TARVOLIN_DEMO_BUILD_DIR=" + build.string();
  const fs::path devserver = standIn("tarvolin-devserver");

  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  } cases[] = {
      {"script", {script.string(), "--help"}, {path, buildDir}},
      {"script, help after other options",
       {script.string(), "--mode", "passive", "-h"},
       {path, buildDir}},
      {"program", {TARVOLIN_DEMO_PROGRAM, "--devserver", devserver.string(), "--help"}, {}},
      {"program, help after an unknown option",
       {TARVOLIN_DEMO_PROGRAM, "--devserver", devserver.string(), "--bogus", "--help"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ended = run(c.arguments, c.environment);
    EXPECT_EQ(ended.status, 0) << ended.output << ended.errors;
    EXPECT_NE(ended.output.find("usage: tarvolin-demo [options]\n"), std::string::npos)
        << ended.output;
    EXPECT_NE(ended.output.find("  --track FILE "), std::string::npos) << ended.output;
    EXPECT_EQ(marked(), "");
    EXPECT_FALSE(fs::exists(build));
  }
}

TEST_F(DemoCommandTest, ATrackThatCannotBeReplayedIsAUsageErrorBeforeTheBackendStarts) {
  const fs::path devserver = standIn("tarvolin-devserver");
  const fs::path empty = folder.path() / "empty.gpx";
  std::ofstream(empty) << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>"
                          "</trkseg></trk></gpx>\n";
  const fs::path notes = folder.path() / "notes.txt";
  std::ofstream(notes) << "shopping: milk, bread\n";
  const fs::path missing = folder.path() / "missing.gpx";

  const struct {
    fs::path track;
    std::string error;
  } cases[] = {
      {missing, "tarvolin-demo: not a track to replay: " + missing.string() + ": cannot read"},
      {notes, "tarvolin-demo: not a track to replay: " + notes.string() + ": "},
      {empty, "tarvolin-demo: not a track to replay: " + empty.string() + ": no track points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track.string());
    const auto ended = run({TARVOLIN_DEMO_PROGRAM, "--devserver", devserver.string(), "--track",
                            c.track.string(), "--keep"});
    EXPECT_EQ(ended.status, 2) << ended.output << ended.errors;
    EXPECT_EQ(ended.errors.rfind(c.error, 0), 0u) << ended.errors;
    EXPECT_NE(ended.errors.find("usage: tarvolin-demo"), std::string::npos);
    // Nothing was set up: no backend started, no run folder made.
    EXPECT_EQ(marked(), "");
    EXPECT_EQ(ended.output, "");
  }
}

TEST(DemoReadmeTest, TheBackendIsStartedFromTheBuildOfScriptsDemoOrFromTheInstalledOne) {
  const fs::path source = fs::path(TARVOLIN_TEST_SOURCE_DIR) / "../..";
  // Where scripts/demo builds, and where the backend lies in a build.
  const std::string script = peers::readWholeFile(source / "scripts/demo");
  std::smatch found;
  ASSERT_TRUE(
      std::regex_search(script, found, std::regex(R"(TARVOLIN_DEMO_BUILD_DIR:-([^}]+)\})")));
  const fs::path buildRoot =
      fs::path(TARVOLIN_DEMO_PROGRAM).parent_path().parent_path().parent_path();
  const fs::path built =
      fs::path(found[1].str()) / demo::DevBackend::findProgram({}).lexically_relative(buildRoot);
  ASSERT_EQ(built.filename(), "tarvolin-devserver");

  // Every command of the README's shell blocks that runs the backend.
  std::istringstream readme(peers::readWholeFile(source / "README.md"));
  bool inShell = false;
  int commands = 0;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("```")) {
      inShell = line == "```sh";
      continue;
    }
    const std::string program = line.substr(0, line.find(' '));
    if (!inShell || !program.ends_with("tarvolin-devserver")) continue;
    ++commands;
    EXPECT_TRUE(program == "tarvolin-devserver" || fs::path(program) == built) << line;
  }
  EXPECT_GT(commands, 0);
}

}  // namespace
}  // namespace tarvolin::testing
