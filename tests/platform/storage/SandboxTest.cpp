/*
 * Tests how Sandbox picks its root folder and what a refused sandbox does to the rest of the
 * library. defaultRoot tries TARVOLIN_HOME, then XDG_DATA_HOME, then HOME. It refuses a root that
 * is missing, empty, writable by others, owned by another user or not a folder. Once a refused
 * sandbox is installed in the Environment, writes to settings, secure strings, log files and
 * folders all fail. ScopedVariables sets the variables for each case. Tests that swap the
 * Environment's sandbox put the earlier one back at the end.
 */
#include "platform/storage/Sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/LoggerManager.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"
#include "support/CapturingConsole.hpp"

namespace tarvolin::platform {
namespace {

/// Sets or unsets the variables for the scope and puts the old values back afterwards.
class ScopedVariables {
 public:
  // Each old value is read before the new one is applied, so the destructor restores what stood
  // before the scope began.
  explicit ScopedVariables(std::map<std::string, std::optional<std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // A variable that was not set is saved as nullopt, so the destructor unsets it instead of
      // leaving it empty.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      apply(name, value);
    }
  }
  ~ScopedVariables() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

 private:
  // A nullopt value unsets the variable; setenv's last argument of 1 overwrites an existing value.
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Sandbox, TheDefaultRootIsTheUsersOwnOrNone) {
  // The folders are made below the TARVOLIN_HOME the process starts with, before any case changes
  // that variable.
  const std::filesystem::path base = std::getenv("TARVOLIN_HOME");
  const auto mine = base / "mine";
  const auto open = base / "open";
  const auto others = base / "others";
  const auto file = base / "file";
  ASSERT_TRUE(makeFolders(mine) && makeFolders(open) && makeFolders(others));
  // chmod sets the mode exactly, whatever the umask, so the "writable by others" case sees the
  // others-write bit.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_TRUE(writeFileAtomically(file, "not a folder"));
  // A folder of another user: one made here and given away, or the root folder when the tests
  // do not run as root.
  const auto foreign = ::geteuid() == 0 && ::chown(others.c_str(), 65534, 65534) == 0
                           ? others
                           : std::filesystem::path("/");

  const std::optional<std::string> unset;
  // An empty problem matches any text, because find("") returns 0. Example: in "then
  // XDG_DATA_HOME", TARVOLIN_HOME is unset and XDG_DATA_HOME is base, so the root is base/tarvolin
  // and HOME is ignored.
  const struct {
    const char* name;
    std::optional<std::string> home, xdg, tarvolin;
    std::optional<std::filesystem::path> root;  // absent: refused
    const char* problem;
  } cases[] = {
      {"TARVOLIN_HOME first", mine.string(), mine.string(), mine.string(), mine, ""},
      {"then XDG_DATA_HOME", mine.string(), base.string(), unset, base / "tarvolin", ""},
      {"then HOME", base.string(), unset, unset, base / ".local/share/tarvolin", ""},
      {"none of them", unset, unset, unset, std::nullopt,
       "set TARVOLIN_HOME, XDG_DATA_HOME or HOME"},
      {"empty ones", "", "", "", std::nullopt, "set TARVOLIN_HOME, XDG_DATA_HOME or HOME"},
      {"writable by others", unset, unset, open.string(), std::nullopt, "writable by others"},
      {"another user's", unset, unset, foreign.string(), std::nullopt, "another user"},
      {"not a folder", unset, unset, file.string(), std::nullopt, "not a folder"},
  };
  for (const auto& c : cases) {
    ScopedVariables variables(
        {{"HOME", c.home}, {"XDG_DATA_HOME", c.xdg}, {"TARVOLIN_HOME", c.tarvolin}});
    // The string is fresh for each case, so only this call's problem is checked.
    std::string problem;
    EXPECT_EQ(Sandbox::defaultRoot(&problem), c.root) << c.name;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
  }
}

TEST(Sandbox, ARefusedSandboxKeepsNoFilesAnywhere) {
  auto& env = Environment::current();
  auto console = testing::installCapturingConsole();
  const auto before = env.sandbox();
  env.setSandbox(std::make_shared<Sandbox>(Sandbox::refused("no folder")));
  env.setDefaults(nullptr);
  env.setSecureStore(nullptr);
  EXPECT_FALSE(env.sandbox()->usable());
  EXPECT_EQ(env.sandbox()->problem(), "no folder");

  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  // The true just written reads back false, so the refused sandbox kept no settings.
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kLoggingEnabled));
  EXPECT_FALSE(SharedUtil::setSecureString("secret", kSDKToken));
  LoggerManager::sharedInstance().writeLocationToFile("nowhere to go");
  EXPECT_FALSE(makeFolders(env.sandbox()->caches()));
  EXPECT_FALSE(std::filesystem::exists(env.sandbox()->documents()));

  // The restore is followed by clearing the defaults and the secure store, so none made over the
  // refused sandbox stays in use.
  env.setSandbox(before);
  env.setDefaults(nullptr);
  env.setSecureStore(nullptr);
}

// With the sandbox refused there is no deployment file to read: the line that says no backend is
// configured names the folder that was refused, not a file below /dev/null.
TEST(Sandbox, WithTheSandboxRefusedNoBackendIsConfiguredNamesTheRefusedFolder) {
  auto& env = Environment::current();
  const auto before = env.sandbox();
  // The folder sits below the real root, and chmod 0777 makes a sandbox built from it refused as
  // writable by others.
  const auto open = before->root() / "shared";
  ASSERT_TRUE(makeFolders(open));
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  {
    ScopedVariables variables({{"TARVOLIN_HOME", open.string()}});
    env.setSandbox(nullptr);  // made again, from the variable
    // The deployment is dropped so the next deployment() call builds one against the refused
    // sandbox.
    env.setDeployment(nullptr);
    ASSERT_FALSE(env.sandbox()->usable());
    // The console is installed after setup, so it captures only the line that sayWhenUnconfigured
    // prints.
    auto console = testing::installCapturingConsole();
    env.deployment()->sayWhenUnconfigured();
    EXPECT_EQ(console->lines(),
              std::vector<std::string>{"Tarvolin: no backend is configured: no deployment.json, as "
                                       "the library keeps no files (the folder " +
                                       open.string() +
                                       " is writable by others), and no TARVOLIN_* variables "
                                       "(TARVOLIN_PRODUCTION_BASE_URL and the like)"});
  }
  // TARVOLIN_HOME was restored when the scope ended; the sandbox goes back, and the deployment is
  // dropped so it is built again.
  env.setSandbox(before);
  env.setDeployment(nullptr);
}

}  // namespace
}  // namespace tarvolin::platform
