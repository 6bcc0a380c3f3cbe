// The REST transport: one request per call to the base URL in force plus a path (trailing "/"s
// of the base URL are dropped before a path that starts with "/"), with the library's fixed
// headers, and the reply handed back as its top-level JSON object.
//
// Outcomes (the HTTP status is never read; callers judge a reply by its own "code"):
// - a reply whose body is a JSON object, whatever its status: onSuccess with the object;
// - no reply (no route, refused, timeout, TLS failure): onFailure("Network error", "KX500");
// - a reply whose body is not a JSON object (empty, not JSON, a list, a bare value, or nested
//   deeper than the JSON reader's limit): onFailure("Server error", "KX500");
// - a request that cannot be built (base URL and path do not form a URL, or a body holds a
//   number JSON cannot carry): nothing is sent, onFailure("Invalid request", "KX402");
// - a request whose URL, or one of whose header field lines ("Name: value" and its CR LF), would
//   be longer than kMostLineBytes (an argument far too long for a path, a query or a field):
//   nothing is sent, onFailure(ERROR_REQUEST_TOO_LARGE, "KX402").
// Exactly one handler runs, once, on the HTTP session's thread, never on the caller's, also for
// a request that cannot be built. The transport keeps nothing between requests, never retries
// and logs nothing (its headers carry the SDK token).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rest/HeaderFields.hpp"

namespace tarvolin {

/// Header fields by name.
using HeaderSet = std::map<std::string, std::string>;
/// A JSON object: a request body, or a reply.
using JsonDictionary = nlohmann::json::object_t;

class APIClient {
 public:
  /// The reply's top-level object (the value is always a JSON object).
  using OnSuccess = std::function<void(const nlohmann::json& reply)>;
  /// A message and a code; the transport always gives both.
  using OnFailure =
      std::function<void(std::optional<std::string> message, std::optional<std::string> code)>;

  /// The message of a request that could not be built (with "KX402").
  static constexpr char ERROR_INVALID_REQUEST[] = "Invalid request";
  /// The longest URL, and the longest header field line ("Name: value" with its CR LF), that is
  /// sent.
  static constexpr std::size_t kMostLineBytes = HeaderFields::kMostLineBytes;
  /// The message of a request too large to send (with "KX402").
  static constexpr char ERROR_REQUEST_TOO_LARGE[] =
      "Request not sent: an argument makes its URL, or a header field line with its CR LF, longer "
      "than 8192 bytes";
  static_assert(kMostLineBytes == 8192, "the message names the bound");

  /// The one instance, made on first use.
  static APIClient& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<APIClient> instance);

  APIClient() = default;
  virtual ~APIClient() = default;

  // Headers: a custom field is set only when its name and value are both non-empty; setting a
  // field again (letter case ignored) replaces its value. POST sets the custom fields first and
  // then "Content-Type: Application/json" and "User-Agent", which therefore win; GET sets the
  // two fixed fields first, so a custom field of the same name replaces them.

  /// POST with the object written as compact JSON.
  virtual void postMethod(const std::string& path, const JsonDictionary& body,
                          const std::optional<HeaderSet>& headers, OnSuccess onSuccess,
                          OnFailure onFailure);
  /// GET without a body.
  virtual void getMethod(const std::string& path, const HeaderSet& headers, OnSuccess onSuccess,
                         OnFailure onFailure);
  /// POST with the list written as a compact JSON array.
  virtual void postLocationMethod(const std::string& path, const std::vector<JsonDictionary>& body,
                                  const std::optional<HeaderSet>& headers, OnSuccess onSuccess,
                                  OnFailure onFailure);
  /// POST with the text sent as it is (it is not checked to be JSON).
  virtual void postMethodString(const std::string& path, const std::string& body,
                                const std::optional<HeaderSet>& headers, OnSuccess onSuccess,
                                OnFailure onFailure);
};

}  // namespace tarvolin
