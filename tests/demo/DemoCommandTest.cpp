// What the demo's commands answer before any work: help at once, and a usage error for an
// option that cannot serve, before anything is installed, built or started. Tools that would
// install, build or start something are replaced by ones that leave a mark, so that the test sees
// whether they ran. And the README's commands for the backend run a program that is there to run.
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

  // Every tool that would install, build or start something is a stand-in.
  void SetUp() override {
    fs::create_directories(tools());
    for (const char* tool : {"cmake", "ninja", "apt-get", "sudo", "dpkg-query"}) standIn(tool);
    devserver = standIn("tarvolin-devserver");
  }

  ScratchFolder folder{"tarvolin-demo-command"};
  const fs::path script = fs::path(TARVOLIN_TEST_SOURCE_DIR) / "../../scripts/demo";
  const fs::path build = folder.path() / "build";
  // The script's environment: the stand-ins first, its build where the test looks.
  const std::vector<std::string> scriptEnvironment = {"PATH=" + tools().string() + ":/usr/bin:/bin",
                                                      "TARVOLIN_DEMO_BUILD_DIR=" + build.string()};
  fs::path devserver;
};

TEST_F(DemoCommandTest, HelpAnswersAtOnceWithNothingInstalledBuiltOrStarted) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  } cases[] = {
      {"script", {script.string(), "--help"}, scriptEnvironment},
      {"script, help after other options",
       {script.string(), "--mode", "passive", "-h"},
       scriptEnvironment},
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

// The script checks what it can before it installs or builds anything, in the program's words;
// what lies in a track only the program can tell, before it starts the backend.
TEST_F(DemoCommandTest, AnOptionThatCannotServeIsAUsageErrorBeforeAnythingIsInstalledOrStarted) {
  const fs::path empty = folder.path() / "empty.gpx";
  std::ofstream(empty) << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\"><trk><trkseg>"
                          "</trkseg></trk></gpx>\n";
  const fs::path notes = folder.path() / "notes.txt";
  std::ofstream(notes) << "shopping: milk, bread\n";
  const std::string missing = (folder.path() / "missing.gpx").string();
  const std::string here = folder.path().string();
  const std::string trip = "--trip needs the network at 0%, 20%, 30% and the last fix; the outage ";

  const struct {
    std::vector<std::string> options;
    std::string error;
    bool scriptToo;
  } cases[] = {
      {{"--loud"}, "unknown option --loud", true},
      {{"--trip", ""}, "unknown option \n", true},
      {{"--mode"}, "--mode needs a value", true},
      {{"--speed-up", "0"}, "not a positive number: 0", true},
      {{"--settle-limit", "1e400"}, "not a positive number: 1e400", true},
      {{"--mode", "balanced"}, "not a tracking mode: balanced", true},
      {{"--outage", "70-40"}, "not FROM-TO in percent, FROM < TO: 70-40", true},
      {{"--outage", "40-101"}, "not FROM-TO in percent, FROM < TO: 40-101", true},
      {{"--trip", "--outage", "25-31"}, trip + "25-31 takes it away at one of them", true},
      {{"--track", missing},
       "not a track to replay: " + missing + ": cannot read: it does not exist",
       true},
      {{"--track", here}, "not a track to replay: " + here + ": cannot read: it is a folder", true},
      {{"--deployment", missing},
       "not a deployment file: " + missing + ": cannot read: it does not exist",
       true},
      {{"--devserver", notes.string()},
       "not a program to start: " + notes.string() + ": cannot run: no permission to run it",
       true},
      {{"--geojson", here},
       "no place for the GeoJSON: " + here + ": cannot write: it is a folder",
       true},
      {{"--geojson", missing + "/route.json"},
       "no place for the GeoJSON: " + missing + "/route.json: cannot write: its folder " + missing +
           " does not exist",
       true},
      {{"--track", notes.string()}, "not a track to replay: " + notes.string() + ": ", false},
      {{"--deployment", notes.string()},
       "not a deployment file: " + notes.string() + ": not a JSON object",
       false},
      {{"--track", empty.string()},
       "not a track to replay: " + empty.string() + ": no track points",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> program = {TARVOLIN_DEMO_PROGRAM, "--devserver", devserver.string(),
                                        "--keep"};
    program.insert(program.end(), c.options.begin(), c.options.end());
    std::vector<std::vector<std::string>> commands = {program};
    if (c.scriptToo) {
      commands.push_back({script.string()});
      commands.back().insert(commands.back().end(), c.options.begin(), c.options.end());
    }
    for (const auto& command : commands) {
      SCOPED_TRACE(command.front());
      const auto ended = run(command, scriptEnvironment);
      EXPECT_EQ(ended.status, 2) << ended.output << ended.errors;
      EXPECT_EQ(ended.errors.rfind("tarvolin-demo: " + c.error, 0), 0u) << ended.errors;
      EXPECT_NE(ended.errors.find("\n\nusage: tarvolin-demo [options]\n"), std::string::npos);
      // Nothing was installed, built or started, and no run folder made.
      EXPECT_EQ(marked(), "");
      EXPECT_FALSE(fs::exists(build));
      EXPECT_EQ(ended.output, "");
    }
  }

  // Options that can serve pass the script's check: it goes on to install what is missing.
  const auto ended =
      run({script.string(), "--mode", "custom", "--outage", "10-15", "--trip", "--speed-up", "2.5",
           "--track", empty.string(), "--geojson", (folder.path() / "route.json").string()},
          scriptEnvironment);
  EXPECT_NE(ended.status, 2) << ended.errors;
  EXPECT_NE(marked().find("dpkg-query"), std::string::npos) << ended.errors;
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
