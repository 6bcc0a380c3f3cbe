// A test's own empty settings, a virtual clock and a device the test sets, for the pipeline's
// message and option tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/DefaultsSuite.hpp"
#include "platform/Environment.hpp"
#include "platform/SimulatedLocationService.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeReachability.hpp"
#include "support/FreshSandbox.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::testing {

class PipelineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = platform::Environment::current();
    auto sandbox = installFreshSandbox();
    env.setDefaults(std::make_shared<platform::JsonDefaultsStore>(sandbox->preferences()));
    env.setLocationService(location);
    env.setMotion(std::make_shared<platform::MotionAuthorization>());
  }

  /// Removes every setting, as if the library had never run.
  static void clearSettings() {
    auto suite = platform::Environment::current().defaults()->suite("dodudovovode");
    for (const auto& [key, value] : suite->snapshot()) suite->remove(key);
  }

  /// The value stored under the key, as the suite holds it.
  static std::optional<platform::Value> stored(const std::string& key) {
    return platform::Environment::current().defaults()->suite("dodudovovode")->value(key);
  }

  std::shared_ptr<VirtualLoop> loop = installVirtualLoop();
  std::shared_ptr<FakeDevice> device = installFakeDevice();
  std::shared_ptr<FakeReachability> reachability = installFakeReachability();
  std::shared_ptr<platform::SimulatedLocationService> location =
      std::make_shared<platform::SimulatedLocationService>();
};

}  // namespace tarvolin::testing
