// A sandbox of the running test's own, so that test cases run in one process (outside ctest)
// never share files such as the object store.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/storage/Sandbox.hpp"

namespace tarvolin::testing {

/// Installs a new sandbox under TARVOLIN_HOME, named after the running test.
std::shared_ptr<platform::Sandbox> installFreshSandbox();

/// The permission bits of the file (0 when it does not exist).
unsigned fileMode(const std::filesystem::path& path);

}  // namespace tarvolin::testing
