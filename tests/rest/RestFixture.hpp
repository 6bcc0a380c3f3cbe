// A fresh REST setting for each test: empty settings, no fixed base URL, a device, an
// application and a clock the test controls.
#pragma once

#include <memory>

#include "foundation/SuiteOnDisk.hpp"
#include "platform/runtime/Application.hpp"
#include "platform/Environment.hpp"
#include "rest/GetBaseUrl.hpp"
#include "support/FakeDevice.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::testing {

class RestFixture : public FreshSettings {
 protected:
  void SetUp() override {
    FreshSettings::SetUp();
    resetBaseUrlForTesting();
    installVirtualLoop();
    device->update([](FakeDevice::State& s) {
      s.machine = "iPhone12,1";  // "iPhone 11"
      s.model = "iPhone";
      s.systemName = "iOS";
      s.systemVersion = "17.2";
      s.kernelRelease = "23.2.0";
      s.vendorIdentifier = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";
    });
    platform::Environment::current().setApplication(application);
  }

  std::shared_ptr<FakeDevice> device = installFakeDevice();
  std::shared_ptr<platform::HostApplication> application =
      std::make_shared<platform::HostApplication>("com.example.host", "2.5");
};

}  // namespace tarvolin::testing
