// A sandbox of the running test's own, so that test cases run in one process (outside ctest)
// never share files such as the object store.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/storage/Sandbox.hpp"

namespace tarvolin::testing {

/// Installs a new sandbox under TARVOLIN_HOME, named after the running test.
std::shared_ptr<platform::Sandbox> installFreshSandbox();

/// A new empty folder (mode 0700) in the sandbox in force, another one at each call and named
/// after the running test, for a test's own files: neither another test of the process nor a
/// repetition of the same test finds one there.
std::filesystem::path freshFolder();

/// The permission bits of the file (0 when it does not exist).
unsigned fileMode(const std::filesystem::path& path);

}  // namespace tarvolin::testing
