// The trip store on its real file with the REST client against a loopback backend: the user
// "U1" with an SDK token, the backend's trip endpoints answering a success by default, and the
// handlers' reports collected from whatever thread they come on. A reply that needs the main
// queue (the store's work, the trip progress) is served by driving the virtual loop until the
// report arrived.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/TokenManager.hpp"
#include "rest/GetBaseUrl.hpp"
#include "support/FakeBackend.hpp"
#include "support/FakeDevice.hpp"
#include "support/Inbox.hpp"
#include "trips/TripStoreFixture.hpp"

namespace tarvolin::testing {

/// What a handler received: the message (absent: none) and the error.
struct Report {
  std::optional<std::string> message;
  std::optional<TarvolinError> error;
  bool operator==(const Report&) const = default;
};

class TripBackendFixture : public TripStoreFixture {
 protected:
  void SetUp() override {
    TripStoreFixture::SetUp();
    resetBaseUrlForTesting();
    SharedUtil::setDefaultString(backend.baseUrl(), KUserBaseUrl);
    TokenManager::setSdkToken("sdk-1");
    backend.setDefault("POST", "/v3/trips/v2/sync/",
                       Reply::json(200, R"({"code":200,"msg":"Success."})"));
  }

  /// A handler that puts what it gets into `reports`.
  MessageHandler reporter() {
    return [this](std::optional<std::string> message, std::optional<TarvolinError> error) {
      reports.push({std::move(message), std::move(error)});
    };
  }
  /// The n-th report (from 1), driving the main queue until it arrived.
  Report report(std::size_t n) {
    EXPECT_TRUE(loop->runUntil([&] { return reports.size() >= n; })) << "no report " << n;
    const auto items = reports.items();
    return items.size() >= n ? items[n - 1] : Report{};
  }

  /// The body of the n-th request (from 1) the backend received, parsed.
  nlohmann::json sent(std::size_t n) {
    EXPECT_TRUE(backend.requests().waitForSize(n)) << "no request " << n;
    const auto items = backend.requests().items();
    return items.size() >= n ? nlohmann::json::parse(items[n - 1].body, nullptr, false)
                             : nlohmann::json();
  }

  std::shared_ptr<FakeDevice> device = installFakeDevice();
  FakeBackend backend;
  Inbox<Report> reports;
};

}  // namespace tarvolin::testing
