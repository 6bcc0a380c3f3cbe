/*
 * Turns the client's calls into HTTP requests on the environment's session and hands each outcome
 * to one of two callbacks. Each public method builds its request: base URL plus path, fixed and
 * custom headers, and a written body for the POSTs. send then either refuses the request on the
 * session's thread or starts a data task, whose response deliver checks and parses as a JSON
 * object. onFailure gets a message and a raw error code, and onSuccess gets the parsed reply. The
 * shared client lives in ReplaceableInstance so that tests can swap it.
 */
#include "rest/APIClient.hpp"

#include <cmath>

#include "foundation/ErrorCode.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/JsonText.hpp"
#include "rest/GetBaseUrl.hpp"
#include "rest/MethodUrls.hpp"
#include "rest/UAString.hpp"

namespace tarvolin {

namespace {

constexpr char kContentType[] = "Content-Type";
constexpr char kApplicationJson[] = "Application/json";
constexpr char kUserAgent[] = "User-Agent";

// JSON has no NaN or infinity, so any such double anywhere in the tree makes the body unwritable.
// Integers and strings always pass, and the recursion goes as deep as the value is nested.
bool holdsOnlyFiniteNumbers(const nlohmann::json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (!holdsOnlyFiniteNumbers(element)) return false;
    }
  }
  return true;
}

// Compact JSON; absent when the value holds a number JSON cannot carry. Text that is not valid
// UTF-8 is sent with the bad bytes replaced.
std::optional<std::string> writeJson(const nlohmann::json& value) {
  if (!holdsOnlyFiniteNumbers(value)) return std::nullopt;
  // With the replace handler, bad UTF-8 does not throw; the catch turns any exception that dump
  // still raises into an absent body.
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An absent set adds nothing, and a pair with an empty name or an empty value is skipped. setValue
// takes the value first and the field name second.
void setCustomHeaders(platform::HttpRequest& request, const std::optional<HeaderSet>& headers) {
  if (!headers) return;
  for (const auto& [name, value] : *headers) {
    if (!name.empty() && !value.empty()) request.setValue(value, name);
  }
}

void setFixedHeaders(platform::HttpRequest& request) {
  request.setValue(kApplicationJson, kContentType);
  request.setValue(UAString(), kUserAgent);
}

// Holds the two callbacks of one request and carries them to whichever path ends it. Either
// callback may be empty, in which case fail or success does nothing.
struct Handlers {
  APIClient::OnSuccess onSuccess;
  APIClient::OnFailure onFailure;

  void fail(const char* message, ErrorCode code) const {
    if (onFailure) onFailure(std::string(message), rawValue(code));
  }
};

// The order of these checks matters. A request the session rejected as invalid is reported before
// the missing-data check, which would otherwise call it a network error. Data that does not parse
// as a JSON object is reported as a server error.
void deliver(const platform::HttpResponse& response, const Handlers& handlers) {
  if (response.error == platform::HttpError::InvalidRequest) {
    handlers.fail(APIClient::ERROR_INVALID_REQUEST, ErrorCode::KX402);
    return;
  }
  if (!response.data) {
    handlers.fail(OrvaneStatus::ERROR_NETWORK, ErrorCode::KX500);
    return;
  }
  const auto reply = platform::parseJsonObject(*response.data);
  if (!reply) {
    handlers.fail(OrvaneStatus::ERROR_SERVER, ErrorCode::KX500);
    return;
  }
  if (handlers.onSuccess) handlers.onSuccess(*reply);
}

// A request is too large when its encoded target line exceeds kMostLineBytes, or when any header
// does not satisfy HeaderFields::fits.
bool oversized(const platform::HttpRequest& request) {
  if (platform::withRequestTargetEncoded(request.url).size() > APIClient::kMostLineBytes) {
    return true;
  }
  for (const auto& [name, value] : request.headers()) {
    if (!HeaderFields::fits(name, value)) return true;
  }
  return false;
}

// Sends the request, or, when it could not be built or is too large to send, refuses it on the
// session's thread, so the refusal reaches the caller where every other outcome does.
void send(std::optional<platform::HttpRequest> request, Handlers handlers) {
  // The session is fetched first because a refusal is also posted to it.
  auto session = platform::Environment::current().httpSession();
  // A request that could not be built (a bad URL or an unwritable body) is refused before the size
  // check, which needs a request to measure.
  const char* refusal = !request              ? APIClient::ERROR_INVALID_REQUEST
                        : oversized(*request) ? APIClient::ERROR_REQUEST_TOO_LARGE
                                              : nullptr;
  if (refusal != nullptr) {
    session->post(
        [handlers = std::move(handlers), refusal] { handlers.fail(refusal, ErrorCode::KX402); });
    return;
  }
  session->dataTask(std::move(*request), [handlers = std::move(handlers)](
                                             platform::HttpResponse r) { deliver(r, handlers); });
}

// Base URL + path; a base URL given with a trailing "/" does not double the path's "/".
std::string joined(std::string base, const std::string& path) {
  // For example, base "a//" with path "/b" gives "a/b". A path without a leading "/" is appended
  // as is, so base "a" with path "b" gives "ab".
  if (!path.empty() && path.front() == '/') {
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  return base + path;
}

// The request for base URL + path, or absent when they do not form a URL.
std::optional<platform::HttpRequest> makeRequest(const HTTPMethod& method,
                                                 const std::string& path) {
  std::string url = joined(baseUrl(), path);
  // An invalid URL becomes an absent request, which send reports as ERROR_INVALID_REQUEST with
  // KX402.
  if (!platform::isValidHttpUrl(url)) return std::nullopt;
  platform::HttpRequest request(method.rawValue, std::move(url));
  // Every request built here carries a 60-second timeout.
  request.timeout = std::chrono::seconds(60);
  return request;
}

// A POST whose body is already written (absent: it could not be).
void post(const std::string& path, std::optional<std::string> body,
          const std::optional<HeaderSet>& headers, Handlers handlers) {
  // Without a body no request is built, so a body that could not be written is refused as an
  // invalid request.
  auto request = body ? makeRequest(HTTPMethod::post, path) : std::nullopt;
  if (request) {
    // Custom headers are set first and the fixed Content-Type and User-Agent after them.
    setCustomHeaders(*request, headers);
    setFixedHeaders(*request);
    request->body = std::move(*body);
  }
  send(std::move(request), std::move(handlers));
}

}  // namespace

// Returns the client currently held process-wide by ReplaceableInstance.
APIClient& APIClient::sharedInstance() {
  return ReplaceableInstance<APIClient>::process().get();
}

// Swaps the process-wide client, so later sharedInstance calls return the replacement.
void APIClient::setSharedForTesting(std::shared_ptr<APIClient> replacement) {
  ReplaceableInstance<APIClient>::process().replace(std::move(replacement));
}

void APIClient::postMethod(const std::string& path, const JsonDictionary& body,
                           const std::optional<HeaderSet>& headers, OnSuccess onSuccess,
                           OnFailure onFailure) {
  // A body holding NaN or infinity makes writeJson absent, and post then refuses the request as
  // invalid.
  post(path, writeJson(body), headers, {std::move(onSuccess), std::move(onFailure)});
}

void APIClient::getMethod(const std::string& path, const HeaderSet& headers, OnSuccess onSuccess,
                          OnFailure onFailure) {
  auto request = makeRequest(HTTPMethod::get, path);
  if (request) {
    // A GET sets the fixed headers before the custom ones, the reverse of the order post uses.
    setFixedHeaders(*request);
    setCustomHeaders(*request, headers);
  }
  send(std::move(request), {std::move(onSuccess), std::move(onFailure)});
}

void APIClient::postLocationMethod(const std::string& path, const std::vector<JsonDictionary>& body,
                                   const std::optional<HeaderSet>& headers, OnSuccess onSuccess,
                                   OnFailure onFailure) {
  // Starting from an explicit array sends an empty vector as "[]" rather than null.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& element : body) list.push_back(element);
  post(path, writeJson(list), headers, {std::move(onSuccess), std::move(onFailure)});
}

void APIClient::postMethodString(const std::string& path, const std::string& body,
                                 const std::optional<HeaderSet>& headers, OnSuccess onSuccess,
                                 OnFailure onFailure) {
  // The text is sent exactly as given, with no JSON check or rewriting, and an empty string still
  // produces a request.
  post(path, body, headers, {std::move(onSuccess), std::move(onFailure)});
}

}  // namespace tarvolin
