#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pipeline/CoreDataStack.hpp"
#include "reliability/HostFixture.hpp"
#include "support/TestMqttClient.hpp"

namespace tarvolin::testing {
namespace {

/// The first column of every row the query gives, read from the file as a shell would.
std::vector<std::string> rawColumn(const std::filesystem::path& file, const std::string& sql) {
  std::vector<std::string> values;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK) << file;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return values;
}

// How long a host may take to report a line: its start-up, backlog, connection and replay are
// none of these tests' promises and take what the machine's load makes them. Each of its steps
// gives up after a minute inside the host, which then ends with the reason (and the wait with
// it); this only keeps a host stuck outside its steps from holding up the suite.
constexpr auto kHostHangLimit = std::chrono::minutes(4);

// The host program (host/ReliabilityHost.cpp) run as a child on a sandbox and deployment of the
// test's choosing; its report lines are collected as they come. Killed when it goes.
class HostProcess {
 public:
  HostProcess(const std::string& mode, const std::string& baseUrl,
              const std::vector<std::string>& settings) {
    std::vector<std::string> environment = settings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto name = text.substr(0, text.find('=') + 1);
      bool overridden = false;
      for (const auto& setting : settings) overridden = overridden || setting.starts_with(name);
      if (!overridden) environment.emplace_back(text);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = TARVOLIN_RELIABILITY_HOST;
    std::string modeText = mode;
    std::string url = baseUrl;
    char* argv[] = {program.data(), modeText.data(), url.data(), nullptr};

    int reports[2];
    if (::pipe2(reports, O_CLOEXEC) != 0) return;
    // Spawned, not forked: the test process runs threads of its own.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, reports[1], 3);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(reports[1]);
    reader_ = std::thread([this, fd = reports[0]] { read(fd); });
  }
  ~HostProcess() { kill(); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return pid_ > 0; }
  /// Every whole line it reported, in order; a line cut short by its end is left out. All of
  /// them once it ended.
  const Inbox<std::string>& lines() const { return lines_; }
  /// The location ids of its lines of the step ("stored", "queued").
  std::vector<std::string> ids(const std::string& step) const {
    return idsIn(lines_.items(), step);
  }
  /// True once it reported at least `count` positions of the step; false once it ended without.
  bool reportedAtLeast(const std::string& step, std::size_t count) const {
    return lines_.waitUntil(
        [&](const std::vector<std::string>& lines) { return idsIn(lines, step).size() >= count; },
        kHostHangLimit);
  }
  /// True once it reported the line; false once it ended without.
  bool reported(const std::string& line) const {
    return lines_.waitUntil(
        [&](const std::vector<std::string>& lines) {
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        kHostHangLimit);
  }

  /// SIGKILL, then waits for it; the status it ended with.
  int kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    return wait();
  }
  /// Waits for it to end and for the last of its lines; its wait status. For a host whose end
  /// began (it reported its last line, or that it exits): an exit is bounded, so it is killed
  /// once the peer wait limit passed.
  int wait() {
    if (pid_ > 0) {
      const auto deadline = std::chrono::steady_clock::now() + kPeerWaitLimit;
      for (;;) {
        const pid_t ended = ::waitpid(pid_, &status_, WNOHANG);
        if (ended == pid_ || (ended < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      pid_ = -1;
    }
    // Its end closed the pipe: every line it wrote has been read once the reader is done.
    if (reader_.joinable()) reader_.join();
    return status_;
  }

 private:
  static std::vector<std::string> idsIn(const std::vector<std::string>& lines,
                                        const std::string& step) {
    const std::string start = step + " ";
    std::vector<std::string> ids;
    for (const auto& line : lines) {
      if (line.starts_with(start)) ids.push_back(line.substr(start.size()));
    }
    return ids;
  }

  void read(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        lines_.push(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    lines_.close();
    ::close(fd);
  }

  pid_t pid_ = -1;
  int status_ = -1;
  Inbox<std::string> lines_;
  std::thread reader_;
};

// A host killed while it queues positions with the broker gone: once restarted, with the
// broker back, it replays every position it had reported stored.
class HostKillTest : public HostFixture {
 protected:
  std::vector<std::string> hostSettings() const {
    return {
        "TARVOLIN_HOME=" + (platform::Environment::current().sandbox()->root() / "host").string(),
        "TARVOLIN_IOT_ENDPOINT=" + broker.wsEndpoint(), "TARVOLIN_TOKEN_SIGNATURE=c2lnbmF0dXJl",
        "TARVOLIN_PASSWORD_SALT=0123456789abcdefABCDEF0123456789"};
  }

  struct Exit {
    std::size_t handedOver = 0;  // messages of positions the host's clients took
    std::size_t answered = 0;    // those whose answer reached the library
    std::size_t duringExit = 0;  // those offered once the library's exit had begun
    std::size_t repeats = 0;     // copies beyond the first that the broker passed on
  };

  // A host that ends the normal way in the middle of a replay of 3,000 rows, run in `mode`, then a
  // host that replays what it left: every row reaches the broker. What the exit cost is recorded
  // and returned.
  void exitMidReplay(const std::string& mode, Exit& ended) {
    {
      HostProcess host(mode, backend.baseUrl(), hostSettings());
      ASSERT_TRUE(host.started());
      // Only its exit is bounded, not the run that leads to it.
      ASSERT_TRUE(host.reported("exiting")) << "status " << host.wait();
      const int status = host.wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      const auto lines = host.lines().items();
      ASSERT_FALSE(lines.empty());
      std::istringstream last(lines.back());
      std::string word;
      ASSERT_TRUE(last >> word >> ended.handedOver >> ended.answered >> ended.duringExit &&
                  word == "exited")
          << lines.back();
    }
    ASSERT_GT(ended.answered, 0u);
    ASSERT_LT(ended.answered, 3000u) << "the host exited after its replay";

    HostProcess restarted("replay", backend.baseUrl(), hostSettings());
    ASSERT_TRUE(restarted.started());
    EXPECT_TRUE(restarted.reported("empty"));
    const int status = restarted.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // A message sent now reaches the subscriber after everything the hosts' publishes brought.
    TestMqttClient peer(broker.tcpPort(), "last");
    ASSERT_TRUE(peer.connect());
    ASSERT_TRUE(peer.publish(kOwnPositions, R"({"latitude":0,"location_id":"last"})"));
    ASSERT_TRUE(receivers.back()->ids.waitUntil(
        [](const std::vector<std::string>& ids) { return !ids.empty() && ids.back() == "last"; }));

    std::map<std::string, int> copies;
    for (const auto& id : receivers.back()->ids.items()) ++copies[id];
    copies.erase("last");
    for (const auto& [id, count] : copies) ended.repeats += static_cast<std::size_t>(count - 1);
    EXPECT_EQ(copies.size(), 3000u);
    RecordProperty("answered", static_cast<int>(ended.answered));
    RecordProperty("unanswered", static_cast<int>(ended.handedOver - ended.answered));
    RecordProperty("publishedDuringExit", static_cast<int>(ended.duringExit));
    RecordProperty("repeats", static_cast<int>(ended.repeats));
  }
};

TEST_F(HostKillTest, AHostKilledWhileQueuingReplaysEveryPositionItReportedStored) {
  // Not a round number, so that no batching of the writes could line up with the kill.
  constexpr std::size_t kStoredBeforeKill = 211;
  std::vector<std::string> stored;
  {
    HostProcess host("queue", backend.baseUrl(), hostSettings());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.reported("ready")) << broker.log();
    broker.kill();
    ASSERT_TRUE(host.reportedAtLeast("stored", kStoredBeforeKill));
    const int status = host.kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    stored = host.ids("stored");
  }
  ASSERT_GE(stored.size(), kStoredBeforeKill);

  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(startPeers());
  HostProcess restarted("replay", backend.baseUrl(), hostSettings());
  ASSERT_TRUE(restarted.started());
  EXPECT_TRUE(restarted.reported("empty"));
  const int status = restarted.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The restarted host's replay is all the subscriber of the restarted broker receives.
  const auto missing = [&](const std::vector<std::string>& received) {
    const std::set<std::string> seen(received.begin(), received.end());
    return std::count_if(stored.begin(), stored.end(),
                         [&](const std::string& id) { return !seen.contains(id); });
  };
  const auto& replayed = receivers.back()->ids;
  EXPECT_TRUE(replayed.waitUntil([&](const auto& ids) { return missing(ids) == 0; }))
      << missing(replayed.items()) << " of " << stored.size() << " stored positions never arrived";
}

// Another program on the same sandbox (a user's SQLite shell, a backup) opens, reads and closes
// the store and the settings file again and again while the host queues positions: once the
// host is killed, every position it had reported queued is in the store file.
TEST_F(HostKillTest, AnOutsideReaderOfTheFilesCostsNoPositionReportedQueued) {
  constexpr int kReads = 4;
  constexpr std::size_t kQueuedBetweenReads = 25;
  HostProcess host("queue", backend.baseUrl(), hostSettings());
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.reported("ready")) << broker.log();
  broker.kill();
  for (int read = 1; read <= kReads; ++read) {
    ASSERT_TRUE(host.reportedAtLeast("queued", read * kQueuedBetweenReads));
    HostProcess reader("read", backend.baseUrl(), hostSettings());
    ASSERT_TRUE(reader.reported("read"));
    const int status = reader.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  ASSERT_TRUE(host.reportedAtLeast("queued", (kReads + 1) * kQueuedBetweenReads));
  host.kill();

  auto found = received();
  const auto file = platform::Environment::current().sandbox()->root() / "host" / "Documents" /
                    CoreDataStack::kStoreFileName;
  for (auto& id : rawColumn(file, "SELECT location_id FROM MqttLocationData")) {
    found.insert(std::move(id));
  }
  const auto queued = host.ids("queued");
  std::vector<std::string> lost;
  std::copy_if(queued.begin(), queued.end(), std::back_inserter(lost),
               [&](const std::string& id) { return !found.contains(id); });
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << queued.size()
                            << " positions reported queued are neither in the file nor received";
}

// A host killed while it tracks finds tracking on when it starts again, and it is: with no
// call but the initialisation, its positions flow in the mode it had asked for.
TEST_F(HostKillTest, AHostKilledWhileTrackingTracksAgainInItsModeOnceInitialised) {
  {
    HostProcess host("track", backend.baseUrl(), hostSettings());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.reported("tracking")) << broker.log();
    const int status = host.kill();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
  HostProcess restarted("resume", backend.baseUrl(), hostSettings());
  ASSERT_TRUE(restarted.started());
  EXPECT_TRUE(restarted.reported("flag true"));
  ASSERT_TRUE(restarted.reported("resumed active"));
  // Published, not only taken: the broker passes on what the restarted host sent.
  EXPECT_TRUE(receivers.back()->ids.waitUntil([&](const std::vector<std::string>& received) {
    const std::set<std::string> seen(received.begin(), received.end());
    for (const auto& id : restarted.ids("stored")) {
      if (seen.contains(id)) return true;
    }
    return false;
  })) << broker.log();
}

// A host that ends the normal way in the middle of a replay, then starts again. Once its exit
// began, the library offers no row to the broker any more (at most the one whose publish was
// under way). Here exit() runs on the messaging client's thread, right after an acknowledgement,
// while rows the broker acknowledged wait for their delete: the answers to the publishes in
// flight can no longer reach the library, so what its clients had taken and it had not heard
// answered, and only that, may reach the broker twice.
TEST_F(HostKillTest, AHostExitingMidReplayRepeatsAtMostWhatWasStillInFlight) {
  Exit ended;
  ASSERT_NO_FATAL_FAILURE(exitMidReplay("exit", ended));
  EXPECT_LE(ended.duringExit, 1u);
  EXPECT_LE(ended.repeats, ended.handedOver - ended.answered);
}

// exit() on the host's own thread: the publishes in flight get a short wait for their answers,
// their rows leave the store, and the next start sends none of them again.
TEST_F(HostKillTest, AHostExitingMidReplayFromItsOwnThreadRepeatsNothing) {
  Exit ended;
  ASSERT_NO_FATAL_FAILURE(exitMidReplay("exit-main", ended));
  EXPECT_LE(ended.duringExit, 1u);
  EXPECT_EQ(ended.repeats, 0u);
}

}  // namespace
}  // namespace tarvolin::testing
