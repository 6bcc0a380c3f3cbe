/*
 * Checks LoggerManager's location log. With logging on, each non-empty message is appended as one
 * line to Orvane.log in the current sandbox's caches and as one entry to the settings list
 * savelocationServerLogs. Times come from the virtual loop and are written in the local zone, set
 * here to 5:30 ahead of UTC. The helpers read both outputs straight from disk, so each test sees
 * what a later process would find.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <thread>

#include "foundation/LoggerManager.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/SuiteOnDisk.hpp"
#include "support/ScopedTimeZone.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin {
namespace {

using platform::Value;
using testing::suiteOnDisk;

class LoggerManagerTest : public testing::FreshSettings {
 protected:
  void SetUp() override {
    FreshSettings::SetUp();
    loop = testing::installVirtualLoop();  // 2026-01-01T00:00:00Z
  }

  static std::filesystem::path logFile() {
    return platform::Environment::current().sandbox()->caches() / "Orvane.log";
  }
  static std::optional<std::string> logText() { return platform::readFile(logFile()); }
  // Empty when the key is missing or holds something other than a list, so either case compares
  // equal to an empty list.
  static Value::List history() {
    const auto disk = suiteOnDisk();
    const auto found = disk.find("savelocationServerLogs");
    if (found == disk.end() || !found->second.list()) return {};
    return *found->second.list();
  }
  static Value entry(const std::string& time, const std::string& message) {
    return Value(Value::Dictionary{{"timeStamp", Value(time)}, {"response", Value(message)}});
  }
  static void log(const std::string& message) {
    LoggerManager::sharedInstance().writeLocationToFile(message);
  }

  std::shared_ptr<testing::VirtualLoop> loop;
  // A fixture member, so this zone holds for the whole of every test unless a test sets its own
  // inside a block.
  testing::ScopedTimeZone zone{"IST-5:30"};
};

// Logging is off until its setting is true: the first call runs with no setting at all and the
// second with it false. An empty message is dropped even with logging on, so no file and no
// history appear.
TEST_F(LoggerManagerTest, NothingIsRecordedWhileOffOrForAnEmptyMessage) {
  log("Tracking Stopped");
  SharedUtil::setDefaultBoolean(false, kLoggingEnabled);
  log("Tracking Stopped");
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  log("");
  EXPECT_FALSE(logText());
  EXPECT_TRUE(history().empty());
}

TEST_F(LoggerManagerTest, OneLineInLocalTimeAndOneHistoryEntry) {
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  log("Tracking Stopped");
  // The stamp is 19 characters, followed by eight blanks, the 16-character message and a newline:
  // 19 + 8 + 16 + 1 = 44. The loop starts at midnight UTC, which shows as 05:30:00 here.
  const std::string line = "2026-01-01 05:30:00        Tracking Stopped\n";
  EXPECT_EQ(line.size(), 44u);
  EXPECT_EQ(logText(), line);
  EXPECT_EQ(history(), Value::List{entry("2026-01-01 05:30:00", "Tracking Stopped")});
  struct stat info {};
  ASSERT_EQ(::stat(logFile().c_str(), &info), 0);
  // Only the owner may read or write the log.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  {
    // EST+5 is five hours behind UTC, so 61 s after the start the stamp reads 19:01:01 on the day
    // before.
    testing::ScopedTimeZone west("EST+5");
    loop->advanceBy(std::chrono::seconds(61));
    EXPECT_EQ(LoggerManager::getCurrentTimeStamp(), "2025-12-31 19:01:01");
  }
}

TEST_F(LoggerManagerTest, MessagesAreWrittenUnchangedAndAppended) {
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  // A history that is not a list is replaced; afterwards it holds only the entries written from
  // here on.
  SharedUtil::setDefaultString("not a list", "savelocationServerLogs");
  // The inner newline is kept, so the second part lands on its own line with no stamp.
  log("two\nlines");
  SharedUtil::setDefaultBoolean(false, kLoggingEnabled);
  log("dropped");
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  loop->advanceBy(std::chrono::seconds(1));
  log("Größe ✓");
  EXPECT_EQ(logText(),
            "2026-01-01 05:30:00        two\nlines\n"
            "2026-01-01 05:30:01        Gr\xC3\xB6\xC3\x9F"
            "e \xE2\x9C\x93\n");
  EXPECT_EQ(history(), (Value::List{entry("2026-01-01 05:30:00", "two\nlines"),
                                    entry("2026-01-01 05:30:01", "Größe ✓")}));
}

// The sandbox in force when a line is written holds it, also after the sandbox was replaced.
TEST_F(LoggerManagerTest, EachLineGoesToTheLogOfTheSandboxInForce) {
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  log("first");
  const auto first = platform::Environment::current().sandbox();
  const auto second = std::make_shared<platform::Sandbox>(first->root() / "replaced");
  platform::Environment::current().setSandbox(second);
  log("second");
  platform::Environment::current().setSandbox(first);  // as the other tests of the process know it
  const auto text = [](const std::shared_ptr<platform::Sandbox>& sandbox) {
    return platform::readFile(sandbox->caches() / "Orvane.log");
  };
  EXPECT_EQ(text(first), "2026-01-01 05:30:00        first\n");
  EXPECT_EQ(text(second), "2026-01-01 05:30:00        second\n");
}

TEST_F(LoggerManagerTest, TwoThreadsLoggingGiveWholeLinesAndEveryEntry) {
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  constexpr int kEach = 40;
  auto writer = [](char tag) {
    for (int i = 0; i < kEach; ++i) {
      // Each message is its tag, its number and 50 + i copies of the tag, so lines differ in
      // length and any mix of two writes breaks the pattern checked below.
      log(std::string(1, tag) + std::to_string(i) + std::string(50 + i, tag));
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();

  std::istringstream lines(logText().value_or(""));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(lines, line)) {
    // 27 is the 19-character stamp plus its eight blanks.
    ASSERT_GT(line.size(), 27u) << line;
    EXPECT_EQ(line.substr(0, 27), "2026-01-01 05:30:00        ");
    const std::string message = line.substr(27);
    const char tag = message[0];
    const int i = std::stoi(message.substr(1));
    EXPECT_EQ(message, std::string(1, tag) + std::to_string(i) + std::string(50 + i, tag));
    seen.insert(message);
  }
  // 80 distinct whole lines and 80 history entries show that no write was lost or merged and that
  // neither thread's list update overwrote the other's.
  EXPECT_EQ(seen.size(), 2u * kEach);
  EXPECT_EQ(history().size(), 2u * kEach);
}

}  // namespace
}  // namespace tarvolin
