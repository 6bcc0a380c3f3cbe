// The files the library keeps at fixed names in its sandbox, each met with something planted at
// its name: a FIFO, a folder, a link to /dev/zero, a link to a file outside the sandbox. Nothing
// planted there holds the library up, fills its memory or is written through: the file is
// refused with a line (or an error) that names it, and the library goes on as it does when the
// file is missing; a settings or store file, or one of SQLite's files beside it, is not opened,
// and one whose lock cannot be made is opened but never moved aside. The same holds at the names
// of the file that a carry of rows out of a damaged file moved aside, with SQLite's files beside
// it: the carry takes nothing, and the opening goes on. The names it builds the new file under
// are its own: what is planted there goes (a link, not what it points to), and the carry goes
// on; only a folder there is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LoggerManager.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/TarvolinModel.hpp"
#include "platform/Deployment.hpp"
#include "platform/Environment.hpp"
#include "platform/device/Device.hpp"
#include "platform/objectstore/ManagedObjectContext.hpp"
#include "platform/objectstore/PersistentStoreCoordinator.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/SecureStore.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "support/CapturingConsole.hpp"
#include "support/FreshSandbox.hpp"
#include "support/FreshServices.hpp"
#include "support/QuietFork.hpp"

namespace tarvolin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far beyond what any of these uses takes; a use still running then is held up for good (a
// FIFO waits for a writer that never comes), and the test ends there rather than hang.
constexpr auto kHeldUp = 60s;

// Ends the process with the row named when one row runs longer than kHeldUp.
class HangGuard {
 public:
  HangGuard()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          while (!done_) {
            const auto since = started_;
            changed_.wait_for(lock, 100ms);
            if (!done_ && since == started_ && std::chrono::steady_clock::now() - since > kHeldUp) {
              std::fprintf(stderr, "held up: %s\n", row_.c_str());
              std::fflush(nullptr);
              std::_Exit(1);
            }
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void start(std::string row) {
    std::lock_guard lock(mutex_);
    row_ = std::move(row);
    started_ = std::chrono::steady_clock::now();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string row_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  bool done_ = false;
  std::thread thread_;
};

enum class Planted { Fifo, Folder, LinkToDevZero, LinkOutside, LinkToEmptyOutside };

const char* nameOf(Planted planted) {
  switch (planted) {
    case Planted::Fifo:
      return "a FIFO";
    case Planted::Folder:
      return "a folder";
    case Planted::LinkToDevZero:
      return "a link to /dev/zero";
    case Planted::LinkOutside:
      return "a link to a file outside";
    case Planted::LinkToEmptyOutside:
      return "a link to an empty file outside";
  }
  return "";
}

const Planted kPlantedKinds[] = {Planted::Fifo, Planted::Folder, Planted::LinkToDevZero,
                                 Planted::LinkOutside, Planted::LinkToEmptyOutside};

// Puts the kind of thing at the name; a link to a file outside leads to `outside`.
void plant(Planted kind, const fs::path& at, const fs::path& outside) {
  switch (kind) {
    case Planted::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
      break;
    case Planted::Folder:
      fs::create_directory(at);
      break;
    case Planted::LinkToDevZero:
      fs::create_symlink("/dev/zero", at);
      break;
    case Planted::LinkOutside:
    case Planted::LinkToEmptyOutside:
      fs::create_symlink(outside, at);
      break;
  }
}

std::string fileText(const fs::path& file) {
  return readFile(file).value_or("(none)");
}

// A fixed name and its use as the library makes it, which says what it refuses on the console.
struct FixedName {
  std::string name;  // below the sandbox root
  // What the outside file a link points to holds: what the library would take if it followed.
  std::string outsideText;
  std::function<std::string(const fs::path& file)> use;  // what came of the use
  std::string wentOn;  // what comes of it with the file refused: as when it is missing, mostly
  // Given for a scratch name of the library's own: anything planted there but a folder is
  // removed (a link, not what it points to), and the use comes to this, as with nothing there,
  // said in no line but its own usual one. A folder, which cannot be removed, is refused.
  std::optional<std::string> clearedWentOn = std::nullopt;
};

// The settings suite whose main file is `name` beside the file in the row: it keeps a value,
// in its file or in memory only. With `apart`, the value is kept in its slot file.
std::function<std::string(const fs::path&)> settingsSuite(const char* name, bool apart = false) {
  return [name, apart](const fs::path& file) {
    SqliteDefaultsSuite suite(file.parent_path() / name);
    if (apart) suite.keepApart({"key"});
    suite.set("key", Value("kept"));
    const auto value = suite.value("key");
    return value && value->text() ? *value->text() : "lost";
  };
}

// The object store whose file is `name` beside the file in the row (made empty first, as a
// store file is only opened once it exists): refused with the error (put on the console here),
// or opened.
std::function<std::string(const fs::path&)> objectStore(const char* name) {
  return [name](const fs::path& file) -> std::string {
    const auto store = file.parent_path() / name;
    if (store != file && !writeFileAtomically(store, "")) return "not made";
    const auto error = PersistentStoreCoordinator(TarvolinModel::model()).addSQLiteStore(store);
    if (!error) return "opened";
    Environment::current().console()->printLine(error->localizedDescription());
    return "refused";
  };
}

// The name of the file aside that a carry's record names, after the file's own name.
constexpr char kAside[] = ".unreadable-20250101T000000Z";

// A settings or store file as a carry meets it.
struct CarriedFile {
  const char* name;  // below the sandbox root
  // Makes a file of its kind at the path, holding a row that a carry out of it takes.
  std::function<void(const fs::path&)> makeWithRow;
  // Opens the file as the library does: what came of it, and whether the row is in it.
  std::function<std::string(const fs::path&)> open;
  const char* withTheRow;     // what came of the opening when the row was carried
  const char* withoutTheRow;  // and when nothing was
  const char* notOpened;      // and when the file could not be opened
};

const CarriedFile kCarriedSettings{
    "Library/Preferences/suite.sqlite",
    [](const fs::path& file) { SqliteDefaultsSuite(file).set("carried", Value("row")); },
    [](const fs::path& file) {
      SqliteDefaultsSuite suite(file);
      suite.set("key", Value("kept"));
      const auto value = suite.value("key");
      return std::string(value && value->text() ? "kept" : "lost") +
             (suite.value("carried") ? ", carried" : ", none carried");
    },
    "kept, carried",
    "kept, none carried",
    "kept, none carried"};

const CarriedFile kCarriedStore{
    "Documents/TarvolinModel.sqlite",
    [](const fs::path& file) {
      auto coordinator = std::make_shared<PersistentStoreCoordinator>(TarvolinModel::model());
      coordinator->addSQLiteStore(file);
      auto context = ManagedObjectContext::make(TarvolinModel::model(), coordinator);
      context->insertNewObject("MqttLocationData");
      context->save();
    },
    [](const fs::path& file) -> std::string {
      {
        const auto error = PersistentStoreCoordinator(TarvolinModel::model()).addSQLiteStore(file);
        if (error) {
          Environment::current().console()->printLine(error->localizedDescription());
          return "refused";
        }
      }
      sqlite3* db = nullptr;
      sqlite3_stmt* count = nullptr;
      int rows = -1;
      if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db, "SELECT count(*) FROM MqttLocationData", -1, &count, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int(count, 0);
      }
      sqlite3_finalize(count);
      sqlite3_close(db);
      return rows == 0 ? "opened, none carried" : "opened, " + std::to_string(rows) + " carried";
    },
    "opened, 1 carried",
    "opened, none carried",
    "refused"};

// A carry that a kill cut short, finished by the next opening of the file: the record beside it
// names the file aside, which holds a row (made unless something is planted there), and nothing
// is at the file's name. What came of the opening, and the record when it stayed.
std::function<std::string(const fs::path&)> cutShortCarry(const CarriedFile& carried) {
  return [&carried](const fs::path& planted) {
    const auto file = planted.parent_path() / fs::path(carried.name).filename();
    const auto aside = fs::path(file.string() + kAside);
    if (!fs::exists(fs::symlink_status(aside))) {
      const auto made = testing::freshFolder() / file.filename();
      carried.makeWithRow(made);
      fs::copy_file(made, aside);
    }
    const auto record = fs::path(file.string() + ".carry-from");
    if (!writeFileAtomically(record, aside.filename().string() + "\n")) return std::string();
    const auto opened = carried.open(file);
    return opened + (fs::exists(fs::symlink_status(record)) ? ", record kept" : "");
  };
}

TEST(SandboxFiles, NothingPlantedAtAFixedNameHoldsTheLibraryUpOrIsWrittenThrough) {
  const std::string uuidOutside = "0A0B0C0D-1111-4222-8333-444455556666";
  std::vector<FixedName> names = {
      {"deployment.json", R"({"productionBaseUrl":"http://outside.example"})",
       [](const fs::path& file) {
         return Deployment::load(file.parent_path())->value("productionBaseUrl").value_or("none");
       },
       "none"},
      {"Library/Keychain/OrvaneSDKToken", "outside-token",
       [](const fs::path& file) {
         return FileSecureStore(file.parent_path()).get(file.filename()).value_or("none");
       },
       "none"},
      {"Library/VendorIdentifier", uuidOutside,
       [&](const fs::path& file) {
         LinuxDevice::Options options;
         options.vendorIdentifierFile = file;
         const auto id = LinuxDevice(options).identifierForVendor();
         return id.size() == 36 && id != uuidOutside ? "a new id" : id;
       },
       "a new id"},
      // A settings file that cannot be opened leaves the suite in memory; a slot file that
      // cannot be read is moved aside and made afresh.
      {"Library/Preferences/suite.sqlite", "outside text\n", settingsSuite("suite.sqlite"), "kept"},
      {"Library/Preferences/suite.sqlite-wal", "outside text\n", settingsSuite("suite.sqlite"),
       "kept"},
      {"Library/Preferences/suite.sqlite-shm", "outside text\n", settingsSuite("suite.sqlite"),
       "kept"},
      {"Library/Preferences/suite.slots", "outside text\n", settingsSuite("suite.sqlite", true),
       "kept"},
      {"Library/Preferences/suite.sqlite.lock", "outside text\n", settingsSuite("suite.sqlite"),
       "kept"},
      {"Documents/TarvolinModel.sqlite", "outside text\n", objectStore("TarvolinModel.sqlite"),
       "refused"},
      {"Documents/TarvolinModel.sqlite-wal", "outside text\n", objectStore("TarvolinModel.sqlite"),
       "refused"},
      {"Documents/TarvolinModel.sqlite-shm", "outside text\n", objectStore("TarvolinModel.sqlite"),
       "refused"},
      {"Documents/TarvolinModel.sqlite.lock", "outside text\n", objectStore("TarvolinModel.sqlite"),
       "opened"},
      {"Library/Caches/Orvane.log", "outside text\n",
       [](const fs::path&) {
         SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
         // Said once, not with every line.
         LoggerManager::sharedInstance().writeLocationToFile("a position");
         LoggerManager::sharedInstance().writeLocationToFile("another position");
         return "logged";
       },
       "logged"},
  };
  // Every name a carry opens, or makes and renames: a carry met there never waits and never
  // reads through a link. At the file aside's names it takes nothing, and the opening goes on
  // without it; the names it builds the new file under are its own, cleared before it does.
  for (const auto* carried : {&kCarriedSettings, &kCarriedStore}) {
    for (const auto* at : {kAside, ".carry-into"}) {
      for (const auto* journal : {"", "-wal", "-shm", "-journal"}) {
        names.push_back({std::string(carried->name) + at + journal, "outside text\n",
                         cutShortCarry(*carried), carried->withoutTheRow,
                         at == kAside ? std::nullopt : std::optional(carried->withTheRow)});
      }
    }
  }
  HangGuard guard;
  const auto outsideFolder = fs::path(*Sandbox::defaultRoot()) / "outside";
  fs::create_directories(outsideFolder);
  for (const auto& fixed : names) {
    for (const auto kind : kPlantedKinds) {
      const std::string row = fixed.name + " as " + nameOf(kind);
      SCOPED_TRACE(row);
      guard.start(row);
      testing::freshServices();
      auto& env = Environment::current();
      const auto sandbox = testing::installFreshSandbox();
      env.setDefaults(std::make_shared<SqliteDefaultsStore>(sandbox->preferences()));
      env.setSecureStore(std::make_shared<FileSecureStore>(sandbox->library() / "Keychain"));
      const auto file = sandbox->root() / fixed.name;
      fs::create_directories(file.parent_path());
      const auto outside = outsideFolder / "file";
      const std::string outsideText =
          kind == Planted::LinkToEmptyOutside ? std::string() : fixed.outsideText;
      fs::remove(outside);
      ASSERT_TRUE(writeFileAtomically(outside, outsideText, 0644));
      ASSERT_NO_FATAL_FAILURE(plant(kind, file, outside));
      const auto console = testing::installCapturingConsole();

      const bool cleared = fixed.clearedWentOn && kind != Planted::Folder;
      EXPECT_EQ(fixed.use(file), cleared ? *fixed.clearedWentOn : fixed.wentOn);

      // Said in one line that names the file; a scratch name cleared, in the use's line alone.
      int naming = 0;
      for (const auto& line : console->lines()) {
        if (line.find(file.string()) != std::string::npos) ++naming;
      }
      EXPECT_EQ(naming, cleared ? 0 : 1) << ::testing::PrintToString(console->lines());
      if (cleared) {
        EXPECT_EQ(console->lines().size(), 1u) << ::testing::PrintToString(console->lines());
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
      }
      // Nothing written through a link, no mode changed through one.
      EXPECT_EQ(fileText(outside), outsideText);
      EXPECT_EQ(testing::fileMode(outside), 0644u);
      testing::freshServices();  // nothing keeps the row's files open
    }
  }
}

// A journal of the damaged file that a kill left at the file's name joins the file aside past
// anything planted at its name there, which goes (a link, not what it points to): the carry goes
// on, and no new file picks the journal up. A folder there, which cannot go, is said in one line;
// the record stays for a later opening, and no new file is made meanwhile.
TEST(SandboxFiles, AJournalLeftAtTheFilesNameJoinsTheFileAsidePastAnythingPlantedThere) {
  const auto inode = [](const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
  };
  HangGuard guard;
  const auto outside = fs::path(*Sandbox::defaultRoot()) / "outside" / "file";
  fs::create_directories(outside.parent_path());
  for (const auto* carried : {&kCarriedSettings, &kCarriedStore}) {
    for (const auto* suffix : kJournalSuffixes) {
      for (const auto kind : kPlantedKinds) {
        const auto row = std::string(carried->name) + suffix + " with " + nameOf(kind) +
                         " at its name beside the file aside";
        SCOPED_TRACE(row);
        guard.start(row);
        testing::freshServices();
        const auto sandbox = testing::installFreshSandbox();
        const auto file = sandbox->root() / carried->name;
        fs::create_directories(file.parent_path());
        const auto journal = fs::path(file.string() + suffix);
        ASSERT_TRUE(writeFileAtomically(journal, ""));  // empty: none of them is hot
        const auto journalInode = inode(journal);
        fs::remove(outside);
        ASSERT_TRUE(writeFileAtomically(outside, "outside text\n", 0644));
        const auto planted = fs::path(file.string() + kAside + suffix);
        ASSERT_NO_FATAL_FAILURE(plant(kind, planted, outside));
        const auto console = testing::installCapturingConsole();

        const auto opened = cutShortCarry(*carried)(planted);

        const auto lines = ::testing::PrintToString(console->lines());
        const auto naming = std::ranges::count_if(console->lines(), [&](const std::string& line) {
          return line.find(planted.string()) != std::string::npos;
        });
        if (kind == Planted::Folder) {
          EXPECT_EQ(opened, std::string(carried->notOpened) + ", record kept");
          EXPECT_EQ(naming, 1) << lines;
          EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        } else {
          EXPECT_EQ(opened, carried->withTheRow);
          EXPECT_EQ(console->lines().size(), 1u) << lines;
          EXPECT_EQ(naming, 0) << lines;
          EXPECT_EQ(inode(planted), journalInode);
        }
        EXPECT_EQ(fileText(outside), "outside text\n");
        EXPECT_EQ(testing::fileMode(outside), 0644u);
        testing::freshServices();
      }
    }
  }
}

// A regular file at a name the carry opens that is no database, however large, gives the carry
// nothing and keeps no opening from going on; the file aside stays for inspection.
TEST(SandboxFiles, ACarryTakesNothingOfAFileAsideThatIsNoDatabaseAndTheOpeningGoesOn) {
  const struct {
    const char* name;
    const char* journal;   // where it is, after the name of the file aside
    std::uintmax_t bytes;  // of garbage; 0: a file of its kind that holds the row
    bool carried;
  } cases[] = {
      {"a file of its kind", "", 0, true},
      {"garbage", "", 5'000, false},
      {"over-size garbage", "", std::uintmax_t{8} << 30, false},
      // A log that is none is passed over: the file's own rows still read.
      {"over-size garbage as its log", "-wal", std::uintmax_t{8} << 30, true},
  };
  for (const auto* carried : {&kCarriedSettings, &kCarriedStore}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(carried->name) + ", " + c.name);
      testing::freshServices();
      const auto sandbox = testing::installFreshSandbox();
      const auto file = sandbox->root() / carried->name;
      fs::create_directories(file.parent_path());
      const auto planted = fs::path(file.string() + kAside + c.journal);
      if (c.bytes > 0) {
        ASSERT_TRUE(writeFileAtomically(planted, "not a database\n"));
        fs::resize_file(planted, c.bytes);  // sparse: it takes no room
      }
      const auto console = testing::installCapturingConsole();

      EXPECT_EQ(cutShortCarry(*carried)(planted),
                c.carried ? carried->withTheRow : carried->withoutTheRow);

      ASSERT_EQ(console->lines().size(), 1u);
      EXPECT_NE(console->lines()[0].find(file.string() + kAside + ","), std::string::npos)
          << console->lines()[0];
      if (c.bytes > 0) {
        EXPECT_EQ(fs::file_size(planted), c.bytes);
      }
      testing::freshServices();
    }
  }
}

// Readers on several threads at once say a refused file's line once between them.
TEST(SandboxFiles, AFileRefusedToReadsFromManyThreadsIsSaidOnce) {
  const auto file = testing::freshFolder() / "item";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const auto console = testing::installCapturingConsole();
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&file] {
      for (int i = 0; i < 50; ++i) EXPECT_EQ(readKeptFile(file, 64), std::nullopt);
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(console->lines().size(), 1u) << ::testing::PrintToString(console->lines());
}

// A mode is changed by name without opening the file: a database file's locks, which any close
// of a descriptor of it would drop, stay held. (The last step shows the check would see a drop.)
TEST(SandboxFiles, AModeIsNarrowedWithoutDroppingTheLocksTheProcessHolds) {
  const auto file = testing::freshFolder() / "locked.sqlite";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::fchmod(fd, 0644);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  // Whether another process finds the file locked.
  const auto lockedForOthers = [&file] {
    const pid_t child = testing::quietFork();
    if (child == 0) {
      const int other = ::open(file.c_str(), O_RDWR);
      struct flock asked {};
      asked.l_type = F_WRLCK;
      asked.l_whence = SEEK_SET;
      ::_exit(other >= 0 && ::fcntl(other, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 1;
  };
  ASSERT_TRUE(lockedForOthers());

  EXPECT_TRUE(narrowMode(file));
  EXPECT_EQ(testing::fileMode(file), 0600u);
  EXPECT_TRUE(lockedForOthers());

  ::close(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(lockedForOthers());
  ::close(fd);
}

}  // namespace
}  // namespace tarvolin::platform
