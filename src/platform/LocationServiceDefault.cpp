#include "platform/Environment.hpp"

namespace tarvolin::platform {

namespace {
// Until a location source is configured nothing is authorised and the service is off.
class NoLocationService final : public LocationService {
 public:
  AuthorizationStatus authorizationStatus() const override {
    return AuthorizationStatus::NotDetermined;
  }
  bool locationServicesEnabled() const override { return false; }
};
}  // namespace

std::shared_ptr<LocationService> makeDefaultLocationService() {
  return std::make_shared<NoLocationService>();
}

}  // namespace tarvolin::platform
