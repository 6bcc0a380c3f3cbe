// A test's own empty settings (in memory), a virtual clock and a device the test sets, for the
// pipeline's message and option tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/Environment.hpp"
#include "platform/SimulatedLocationService.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeReachability.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::testing {

class PipelineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = platform::Environment::current();
    env.setLocationService(location);
    env.setMotion(std::make_shared<platform::MotionAuthorization>());
  }

  /// Removes every setting, as if the library had never run.
  void clearSettings() {
    auto suite = defaults->suite("dodudovovode");
    for (const auto& [key, value] : suite->snapshot()) suite->remove(key);
  }

  /// The value stored under the key, as the suite holds it.
  std::optional<platform::Value> stored(const std::string& key) {
    return defaults->suite("dodudovovode")->value(key);
  }

  std::shared_ptr<MemoryDefaultsStore> defaults = installMemoryDefaults();
  std::shared_ptr<VirtualLoop> loop = installVirtualLoop();
  std::shared_ptr<FakeDevice> device = installFakeDevice();
  std::shared_ptr<FakeReachability> reachability = installFakeReachability();
  std::shared_ptr<platform::SimulatedLocationService> location =
      std::make_shared<platform::SimulatedLocationService>();
};

}  // namespace tarvolin::testing
