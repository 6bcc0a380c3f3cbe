// The writes a start-up makes (the token, the vendor id, a new settings file) wait for no disk:
// they are synced in the background. Whatever the syncer has or has not done, a process killed
// right after a write returned leaves the new whole value, and a copy cut short never replaces
// the value it was meant to replace.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/Environment.hpp"
#include "platform/device/Device.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/SecureStore.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "support/EndedProcess.hpp"
#include "support/KilledChild.hpp"
#include "support/Loopback.hpp"

// The sanitizers' runtimes call these on every allocation; absent without a sanitizer.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*onAllocation)(const volatile void*, std::size_t), void (*onFree)(const volatile void*));

namespace tarvolin::platform {
namespace {

std::filesystem::path root() {
  return Environment::current().sandbox()->library();
}

LinuxDevice deviceWithVendorFile(const std::filesystem::path& file) {
  LinuxDevice::Options options;
  options.vendorIdentifierFile = file;
  return LinuxDevice(options);
}

std::string storedText(const std::filesystem::path& file, const std::string& key) {
  const auto value = SqliteDefaultsSuite(file).value(key);
  const std::string* text = value ? value->text() : nullptr;
  return text ? *text : "none";
}

TEST(DurableWrites, AProcessKilledRightAfterAWriteReturnedLeavesTheNewWholeValue) {
  const auto keychain = root() / "Keychain";
  ASSERT_TRUE(FileSecureStore(keychain).set("OrvaneSDKToken", "token-before"));
  const auto replacedFile = root() / "replaced";
  const auto settingsFile = root() / "Preferences" / "made.sqlite";
  ASSERT_TRUE(writeFileAtomically(replacedFile, "before"));

  const struct {
    const char* what;
    // In the child: writes, then reads back through a reader of its own; "written|read".
    std::function<std::string()> write;
    // In the parent, afterwards.
    std::function<std::string()> read;
  } cases[] = {
      {"a secure item replaced",
       [&] {
         const bool set = FileSecureStore(keychain).set("OrvaneSDKToken", "token-after");
         return std::string(set ? "token-after" : "refused") + "|" +
                FileSecureStore(keychain).get("OrvaneSDKToken").value_or("none");
       },
       [&] {
         const auto token = FileSecureStore(keychain).get("OrvaneSDKToken").value_or("none");
         return token + "|" + token;
       }},
      {"a new vendor id",
       [&] {
         const auto made = deviceWithVendorFile(root() / "VendorIdentifier").identifierForVendor();
         return made + "|" + readFile(root() / "VendorIdentifier").value_or("none");
       },
       [&] {
         const auto kept = deviceWithVendorFile(root() / "VendorIdentifier").identifierForVendor();
         return kept + "|" + kept;
       }},
      {"a file replaced with its sync left to the background",
       [&] {
         const bool written =
             writeFileAtomically(replacedFile, "after", 0600, FileSync::InBackground);
         return std::string(written ? "after" : "refused") + "|" +
                readFile(replacedFile).value_or("none");
       },
       [&] {
         const auto text = readFile(replacedFile).value_or("none");
         return text + "|" + text;
       }},
      {"a settings file made and written",
       [&] {
         const bool set = SqliteDefaultsSuite(settingsFile).set("publishKey", Value("pk"));
         return std::string(set ? "pk" : "refused") + "|" + storedText(settingsFile, "publishKey");
       },
       [&] {
         const auto kept = storedText(settingsFile, "publishKey");
         return kept + "|" + kept;
       }},
  };
  for (const auto& c : cases) {
    const auto child = testing::killedRightAfter([&] { return std::optional(c.write()); });
    ASSERT_TRUE(child.killed) << c.what;
    const std::string written = child.reported.substr(0, child.reported.find('|'));
    // The child itself read the new value back before it was killed.
    EXPECT_EQ(child.reported, written + "|" + written) << c.what;
    EXPECT_NE(written, "refused") << c.what;
    EXPECT_EQ(c.read(), written + "|" + written) << c.what;
  }
}

TEST(DurableWrites, ACopyCutShortNeverTakesThePlaceOfTheValue) {
  const pid_t ended = testing::endedProcessId();
  const auto copyOf = [&](const std::filesystem::path& target, const std::string& torn) {
    auto copy = target;
    copy += ".tmp." + std::to_string(ended) + ".0";
    EXPECT_TRUE(writeFileAtomically(copy, torn));
    return copy;
  };

  // A secure item: the store reads the item it replaced and drops the copy.
  const auto keychain = root() / "Keychain";
  ASSERT_TRUE(FileSecureStore(keychain).set("OrvaneSDKToken", "whole-token"));
  const auto tokenCopy = copyOf(keychain / "OrvaneSDKToken", "half-tok");
  FileSecureStore store(keychain);
  EXPECT_EQ(store.get("OrvaneSDKToken"), "whole-token");
  EXPECT_FALSE(std::filesystem::exists(tokenCopy));

  // The vendor id: the kept id stands; a file that is not a whole id (emptied by a crash of the
  // system before its sync) is never taken for one: a new whole id is made and kept.
  const auto vendorFile = root() / "VendorIdentifier";
  const auto id = deviceWithVendorFile(vendorFile).identifierForVendor();
  copyOf(vendorFile, id.substr(0, 20));
  EXPECT_EQ(deviceWithVendorFile(vendorFile).identifierForVendor(), id);
  for (const std::string& broken : {std::string(), id.substr(0, 20)}) {
    ASSERT_TRUE(writeFileAtomically(vendorFile, broken));
    const auto made = deviceWithVendorFile(vendorFile).identifierForVendor();
    EXPECT_EQ(made.size(), 36u) << broken;
    EXPECT_NE(made, id) << broken;
    EXPECT_EQ(readFile(vendorFile), made) << broken;
  }
}

// Runs `inChild` in a child that `makeChild` forks, and returns what it returned, or nothing when
// no report came within the peers' wait (the child is killed then).
std::optional<std::string> childReport(const std::function<std::string()>& inChild,
                                       const std::function<pid_t()>& makeChild = ::fork) {
  int pipe[2];
  if (::pipe(pipe) != 0) return std::nullopt;
  const pid_t child = makeChild();
  if (child == 0) {
    ::close(pipe[0]);
    const std::string report = inChild();
    ::_exit(::write(pipe[1], report.data(), report.size()) == static_cast<ssize_t>(report.size())
                ? 0
                : 3);
  }
  ::close(pipe[1]);
  std::optional<std::string> report;
  pollfd finished{pipe[0], POLLIN, 0};
  const auto limit = std::chrono::milliseconds(peers::kPeerWaitLimit);
  if (child > 0 && ::poll(&finished, 1, static_cast<int>(limit.count())) == 1) {
    report.emplace();
    char buffer[64];
    ssize_t n;
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) {
      report->append(buffer, static_cast<std::size_t>(n));
    }
  } else if (child > 0) {
    ::kill(child, SIGKILL);
  }
  ::close(pipe[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return report;
}

// In a child: a file written and synced at once, reported 'y' when written.
std::string writeInChild() {
  const bool written = writeFileAtomically(root() / "child", "c", 0600, FileSync::InBackground);
  waitForBackgroundSyncs();
  return written ? "y" : "n";
}

TEST(DurableWrites, AForkedChildSyncsWithoutTheParentsSyncer) {
  // The parent's syncer runs (and may hold its lock at the fork); the child's syncs must still
  // finish rather than wait on a thread the child does not have.
  ASSERT_TRUE(writeFileAtomically(root() / "parent", "p", 0600, FileSync::InBackground));
  waitForBackgroundSyncs();
  const auto report = childReport(writeInChild);
  EXPECT_TRUE(report.has_value());
  EXPECT_EQ(report.value_or(""), "y");
  EXPECT_EQ(readFile(root() / "child"), "c");
}

thread_local bool countingAllocations = false;
thread_local int allocationsCounted = 0;

void countAllocation(const volatile void*, std::size_t) {
  if (countingAllocations) ++allocationsCounted;
}
void ignoreFree(const volatile void*) {}

TEST(DurableWrites, WhatAForkedChildRunsBeforeItsOwnCodeAllocatesNothing) {
  // A child of a process with threads may find the allocator locked by a thread it does not
  // have: the library's own part of every fork (the host's too) must not allocate.
  if (__sanitizer_install_malloc_and_free_hooks == nullptr) {
    GTEST_SKIP() << "allocations are counted through a sanitizer's hooks";
  }
  static const int installed =
      __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree);
  ASSERT_NE(installed, 0);
  ASSERT_TRUE(writeFileAtomically(root() / "parent", "p", 0600, FileSync::InBackground));
  allocationsCounted = 0;
  const auto report = childReport(
      [] {
        const int counted = allocationsCounted;
        // The child still syncs at once, with the syncer made before the fork.
        return std::string(1, static_cast<char>(std::min(counted, 100))) + writeInChild();
      },
      [] {
        countingAllocations = true;
        const pid_t child = ::fork();
        countingAllocations = false;
        return child;
      });
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->size(), 2u);
  EXPECT_EQ((*report)[0], 0) << "allocations in the child before its own code";
  EXPECT_EQ((*report)[1], 'y');
  EXPECT_EQ(readFile(root() / "child"), "c");
}

}  // namespace
}  // namespace tarvolin::platform
