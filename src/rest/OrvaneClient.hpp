// The REST operations of the library: the SDK token, users, features, trips and locations.
// Every completion runs on the HTTP session's thread and is called once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rest/APIClient.hpp"
#include "tarvolin/TarvolinError.hpp"

namespace tarvolin {

class OrvaneClient {
 public:
  /// The one client, made on first use.
  static OrvaneClient& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneClient> instance);

  OrvaneClient() = default;
  virtual ~OrvaneClient() = default;

  using MessageHandler =
      std::function<void(std::optional<std::string> message, std::optional<TarvolinError> error)>;

  /// Uploads the location count; `handler` (may be empty) gets the reply's message or an error.
  virtual void locationPublisher(MessageHandler handler);

  /// Uploads queued REST location records as one list; `completion` gets the reply's message.
  virtual void updateLocation(const std::vector<JsonDictionary>& records,
                              std::function<void(std::string message)> completion);
};

}  // namespace tarvolin
