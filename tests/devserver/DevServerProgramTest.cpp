// The tarvolin-devserver program: started as a child on free ports, it says when it is ready,
// writes the deployment settings privately, logs without secrets, and stops on SIGTERM with its
// broker.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "peers/ChildProcess.hpp"
#include "platform/storage/JsonText.hpp"
#include "support/Inbox.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

// The program with its output in files; stopped by its pid.
class Program {
 public:
  // Runs the program named by TARVOLIN_DEVSERVER_PROGRAM with the given arguments, stdout going to
  // folder/out and stderr to folder/err. A failed start is recorded as a test failure, but the
  // constructor still returns.
  Program(const std::vector<std::string>& arguments, const std::filesystem::path& folder)
      : out_(folder / "out"), err_(folder / "err") {
    std::vector<std::string> all = {TARVOLIN_DEVSERVER_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    EXPECT_TRUE(process_.start(all, out_, err_));
  }
  /// Its exit status once it ended after the signal.
  int stop(int signal = SIGTERM) { return process_.stop(signal); }
  // Waits for the program to end by itself and returns its exit status.
  int wait() { return process_.wait(); }
  // Reads the whole file on every call, so polling sees everything written since the start.
  std::string out() const { return peers::readWholeFile(out_); }
  std::string err() const { return peers::readWholeFile(err_); }

 private:
  std::filesystem::path out_, err_;
  peers::ChildProcess process_;  // SIGTERM when the test ends: it takes its broker with it
};

// Starts the program on its own state, deployment and env paths, then checks the ready line, the
// file permissions, the written settings, one REST call, and a clean SIGTERM exit whose output
// contains no secret.
TEST(DevServerProgramTest, ItRunsOnLoopbackUntilSigtermWithItsSettingsPrivateAndUnlogged) {
  ScratchFolder folder("tarvolin-devserver-program");
  const auto deployment = folder.path() / "deployment.json";
  const auto env = folder.path() / "devserver.env";
  Program program({"--state", (folder.path() / "state").string(), "--deployment",
                   deployment.string(), "--env-file", env.string()},
                  folder.path());
  // Polls stdout every 5 ms until it mentions ready or kPeerWaitLimit has passed; the assertion
  // after the loop then demands the full ready line with the REST address.
  const auto deadline = std::chrono::steady_clock::now() + kPeerWaitLimit;
  while (program.out().find("ready") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(program.out().find("tarvolin-devserver ready: rest http://127.0.0.1:"),
            std::string::npos)
      << program.err();

  // The mask 0077 keeps only the group and other permission bits, so a mode of 0600 or 0700 passes
  // and 0644 fails; this applies to both settings files and to the state path.
  for (const auto& file : {deployment, env, folder.path() / "state"}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0077, 0u) << file;
  }
  const auto values = platform::parseJsonObject(peers::readWholeFile(deployment));
  ASSERT_TRUE(values);
  const std::string rest = (*values)["productionBaseUrl"];
  const std::string salt = (*values)["passwordSalt"];
  const std::string signature = (*values)["tokenSignature"];
  const std::string observerPassword = (*values)["observerPassword"];
  EXPECT_EQ((*values)["observerUserName"], "observer");
  EXPECT_EQ(observerPassword.size(), 32u);
  // rfind from position 0 can only match at the start, so these are starts-with checks on loopback
  // URLs.
  EXPECT_EQ(rest.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ((*values)["iotEndpoint"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ((*values)["testPasswordSalt"], salt);
  const std::string envText = peers::readWholeFile(env);
  // Each setting is written as an export of a single-quoted value ending in a newline.
  EXPECT_NE(envText.find("export TARVOLIN_PASSWORD_SALT='" + salt + "'\n"), std::string::npos);
  EXPECT_NE(envText.find("export TARVOLIN_PRODUCTION_BASE_URL='" + rest + "'\n"),
            std::string::npos);

  const int restPort = std::stoi(rest.substr(rest.rfind(':') + 1));
  const int brokerPort = std::stoi((*values)["brokerTcpPort"].get<std::string>());
  httplib::Client client("127.0.0.1", restPort);
  auto answer =
      client.Post("/v3/user/token/", R"({"publish_key":"pk_dev_local"})", "application/json");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  // Issued here so that its value can be searched for in both output streams afterwards.
  const std::string token = *platform::parseJsonObject(answer->body)
                                 ->at("data")
                                 .at("sdk_token")
                                 .get_ptr<const std::string*>();

  // SIGTERM must end the program with status 0 and close both of its listening ports.
  EXPECT_EQ(program.stop(), 0);
  EXPECT_FALSE(acceptsConnections(restPort));
  EXPECT_FALSE(acceptsConnections(brokerPort));  // the broker went with it
  const std::string log = program.err();
  EXPECT_NE(log.find("rest: POST /v3/user/token/ 200"), std::string::npos) << log;
  // None of the salt, token signature, issued token or observer password may appear on either
  // stream.
  for (const auto& secret : {salt, signature, token, observerPassword}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(program.out().find(secret), std::string::npos);
  }
}

// A --rest-port above 65535 must end the program with status 2, an error naming the value and the
// usage text.
TEST(DevServerProgramTest, BadOptionsEndItWithUsageBeforeAnythingStarts) {
  ScratchFolder folder("tarvolin-devserver-program");
  Program program({"--state", (folder.path() / "state").string(), "--rest-port", "99999"},
                  folder.path());
  EXPECT_EQ(program.wait(), 2);
  EXPECT_NE(program.err().find("not a port: 99999"), std::string::npos) << program.err();
  EXPECT_NE(program.err().find("usage: tarvolin-devserver"), std::string::npos);
  // The state folder is still absent, so the options were checked before anything was written.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "state"));
}

}  // namespace
}  // namespace tarvolin::testing
