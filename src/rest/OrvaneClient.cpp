#include "rest/OrvaneClient.hpp"

#include "foundation/ReplaceableInstance.hpp"

namespace tarvolin {

OrvaneClient& OrvaneClient::sharedInstance() {
  return ReplaceableInstance<OrvaneClient>::process().get();
}

void OrvaneClient::setSharedForTesting(std::shared_ptr<OrvaneClient> replacement) {
  ReplaceableInstance<OrvaneClient>::process().replace(std::move(replacement));
}

void OrvaneClient::locationPublisher(MessageHandler /*handler*/) {
  // TODO(seam): locationPublisher
}

void OrvaneClient::updateLocation(const std::vector<JsonDictionary>& /*records*/,
                                  std::function<void(std::string message)> /*completion*/) {
  // TODO(seam): updateLocation
}

}  // namespace tarvolin
