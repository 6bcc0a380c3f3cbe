#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "coordinator/CoordinatorFixture.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

struct HostRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::vector<std::string> lines;
};

// Runs the C host in a sandbox of its own with the backend's base URL and a short track it
// replays; it reports on stdout.
HostRun runCHost(const std::string& baseUrl) {
  ScratchFolder home("tarvolin-c-host");
  const std::string output = (home.path() / "stdout").string();
  std::string track = (home.path() / "track.csv").string();
  std::ofstream(track) << "time,lat,lon,accuracy\n"
                          "2026-05-01T10:00:00Z,52.5000,13.4000,5\n"
                          "2026-05-01T10:00:10Z,52.5010,13.4000,5\n"
                          "2026-05-01T10:00:20Z,52.5020,13.4000,5\n";
  std::vector<std::string> environment = {"TARVOLIN_HOME=" + home.path().string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("TARVOLIN_HOME=")) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = TARVOLIN_C_HOST;
  std::string url = baseUrl;
  char* argv[] = {program.data(), url.data(), track.data(), nullptr};

  // Spawned, not forked: the test process runs threads of its own.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);

  HostRun run;
  int status = 0;
  if (spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  std::ifstream file(output);
  for (std::string line; std::getline(file, line);) run.lines.push_back(line);
  return run;
}

class CHostTest : public CoordinatorFixture {};

TEST_F(CHostTest, AHostWrittenInCInitialisesCreatesAUserAndGetsItsHandlerCalled) {
  backend.setDefault("POST", "/v3/trips/",
                     Reply::json(200, R"({"code":200,"msg":"Trip updated"})"));
  const HostRun run = runCHost(backend.baseUrl());
  ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);

  std::vector<nlohmann::json> users;
  int reports = 0;
  for (const auto& line : run.lines) {
    if (line.starts_with("user ")) users.push_back(nlohmann::json::parse(line.substr(5)));
    if (line.starts_with("user ") || line.starts_with("error ")) ++reports;
  }
  ASSERT_EQ(reports, 1) << ::testing::PrintToString(run.lines);
  ASSERT_EQ(users.size(), 1u);
  const auto* user = &users.front();
  EXPECT_EQ(user->at("userId"), "U1");
  EXPECT_EQ(user->at("account_id"), "A1");
  EXPECT_EQ(user->at("geofenceEvents"), true);
  EXPECT_EQ(user->at("locationListener"), false);
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "handler calls 1"), run.lines.end());

  // The key it initialised with was exchanged, and the user created with a token it gave.
  const auto requests = backend.requests().items();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(nlohmann::json::parse(requests.front().body).at("publish_key"), "pk_c_host");
  const auto create = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
    return request.method + " " + request.path == "POST /v3/user/";
  });
  ASSERT_NE(create, requests.end());
  EXPECT_EQ(nlohmann::json::parse(create->body).at("description"), "written in C");
  // Initialisation and the user call may each have exchanged the key: either token will do.
  EXPECT_TRUE(create->header("Authorization").value_or("").starts_with("token sdk-"));
}

TEST_F(CHostTest, AHostWrittenInCFeedsPositionsForACurrentLocationAndATripAction) {
  backend.setDefault("POST", "/v3/trips/",
                     Reply::json(200, R"({"code":200,"msg":"Trip updated"})"));
  const HostRun run = runCHost(backend.baseUrl());
  ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);
  const auto has = [&](const std::string& line) {
    return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
  };
  const auto starting = [&](const std::string& prefix) -> std::optional<std::string> {
    for (const auto& line : run.lines) {
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return std::nullopt;
  };

  // Bad arguments are refused with their reason, and nothing is fed.
  EXPECT_TRUE(has("replay refused the speed-up must be a positive number"))
      << ::testing::PrintToString(run.lines);
  EXPECT_TRUE(has("fix refused the coordinate is not valid"));
  EXPECT_TRUE(has("fix refused \"latitude\" must be a number"));
  EXPECT_TRUE(has("fix refused the fix is not a JSON object"));

  // The current location is the replayed track's first point, as the library writes a fix.
  EXPECT_TRUE(has("replay 3"));
  const auto located = starting("location ");
  ASSERT_TRUE(located) << ::testing::PrintToString(run.lines);
  const auto fix = nlohmann::json::parse(*located);
  EXPECT_DOUBLE_EQ(fix.at("latitude").get<double>(), 52.5);
  EXPECT_DOUBLE_EQ(fix.at("longitude").get<double>(), 13.4);
  EXPECT_DOUBLE_EQ(fix.at("horizontalAccuracy").get<double>(), 5.0);

  // The trip started at a fix: the backend got the action, and the host its answer.
  EXPECT_TRUE(has("fix fed"));
  EXPECT_EQ(starting("trip "), "Trip updated") << ::testing::PrintToString(run.lines);
  const auto requests = backend.requests().items();
  const auto action = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
    return request.method + " " + request.path == "POST /v3/trips/";
  });
  ASSERT_NE(action, requests.end());
  const auto body = nlohmann::json::parse(action->body);
  EXPECT_EQ(body.at("trip_id"), "T1");
  EXPECT_TRUE(body.value("start", false)) << action->body;
}

}  // namespace
}  // namespace tarvolin::testing
