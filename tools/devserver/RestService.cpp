/*
 * Builds one table of routes at construction and installs a single handler for GET, POST, PUT,
 * PATCH and DELETE on every path of the loopback server. The handler serves the token exchange
 * first, without authorization. For any other request it takes the first route whose method and
 * path match (an exact path, or a prefix plus one id segment and a trailing slash), checks the SDK
 * token, and runs that route's answer against the store. Every outcome, exceptions included,
 * becomes an Answer that is written as the JSON envelope with its code as the HTTP status, then
 * logged as method, cleaned path and code.
 */
#include "devserver/RestService.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include "devserver/LogText.hpp"
#include "platform/network/Sha512.hpp"
#include "platform/storage/JsonText.hpp"

namespace tarvolin::devserver {

namespace {

using nlohmann::json;

// The reply to one request: `code` is both the HTTP status and the envelope's "code", and `body`
// is the whole envelope.
struct Answer {
  int code = 200;
  json body;
};

// The "status" is true, and "data" is set only when data is given, so an empty optional leaves the
// key out.
Answer success(int code, const std::string& msg, std::optional<json> data = std::nullopt) {
  json body = {{"code", code}, {"msg", msg}, {"status", true}};
  if (data) body["data"] = std::move(*data);
  return {code, std::move(body)};
}

// The "ErrorCode" is "KX" followed by the code, so 404 gives "KX404". The message appears both as
// "msg" and as "ErrorMessage".
Answer refusal(int code, const std::string& msg) {
  return {code,
          {{"code", code},
           {"msg", msg},
           {"status", false},
           {"error", {{"ErrorCode", "KX" + std::to_string(code)}, {"ErrorMessage", msg}}}}};
}

Answer badRequest() {
  return refusal(400, "Invalid request body");
}
Answer userNotFound() {
  return refusal(404, "User not found");
}
Answer tripNotFound() {
  return refusal(404, "Trip not found");
}

// The id between a path's prefix and its final '/', when it is one non-empty segment.
std::optional<std::string> idIn(std::string_view path, std::string_view prefix) {
  // At least two bytes beyond the prefix are needed, one for the id and one for the closing '/'.
  // With prefix "/v3/trips/v2/get/", the path "/v3/trips/v2/get/42/" yields "42" and
  // "/v3/trips/v2/get//" is refused here. The path ".../get/a/b/" gives "a/b", which the check
  // below refuses.
  if (path.size() < prefix.size() + 2 || path.substr(0, prefix.size()) != prefix ||
      path.back() != '/') {
    return std::nullopt;
  }
  const auto id = path.substr(prefix.size(), path.size() - prefix.size() - 1);
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(id);
}

// One endpoint, matched on the exact method. With `withId` the path must be `path` plus one id
// segment and a '/'; otherwise it must equal `path`. The id passed to `answer` is empty for routes
// without one.
struct Route {
  const char* method;
  const char* path;  // a prefix when `withId`
  bool withId;
  std::function<Answer(const httplib::Request&, const std::string& id)> answer;
};

}  // namespace

RestService::RestService(DevStore& store, std::set<std::string> publishKeys, Log log)
    : store_(store),
      publishKeys_(std::move(publishKeys)),
      log_(std::move(log)),
      http_(std::make_unique<httplib::Server>()) {
  // The body parsed as a JSON object, absent when it is not one. It is shared by every route that
  // reads a body.
  const auto object = [](const httplib::Request& request) {
    return platform::parseJsonObject(request.body);
  };
  // Takes the reply text from the first flag, in this order, that is the boolean true. A flag
  // given as a string or number does not count, and a body with none of them gets the sync
  // message.
  const auto tripMessage = [](const json& body) -> std::string {
    const std::pair<const char*, const char*> messages[] = {
        {"start", "Trip started successfully"},
        {"end", "Trip ended successfully"},
        {"trip_pause", "Trip paused successfully"},
        {"trip_resume", "Trip resumed successfully"},
        {"trip_delete", "Trip deleted successfully"}};
    for (const auto& [flag, message] : messages) {
      const auto found = body.find(flag);
      if (found != body.end() && found->is_boolean() && found->get<bool>()) return message;
    }
    return "Trip synced successfully";
  };

  // The table is held by a shared_ptr, so every copy of the handler given to the server shares
  // this one table.
  auto routes =
      std::make_shared<std::vector<Route>>(
          std::vector<Route>{
              {"POST", "/v3/user/", false,
               [this, object](const httplib::Request& request, const std::string&) {
                 const auto body = object(request);
                 if (!body) return badRequest();
                 // One POST path serves three operations, told apart by the keys the body holds:
                 // "Device-Token" first, then "user_id", and otherwise a new user.
                 if (body->contains("Device-Token")) {  // the push token upload
                   const auto token = textOf(*body, "Device-Token");
                   const auto device = textOf(*body, "device_uuid");
                   // When either value is absent the answer is 400, before the store is asked.
                   if (!token || !device) return badRequest();
                   return store_.setDeviceToken(*device, *token)
                              ? success(200, "Device token updated successfully")
                              : userNotFound();
                 }
                 if (body->contains("user_id")) {  // description or feature switches
                   const auto userId = textOf(*body, "user_id");
                   if (!userId) return badRequest();
                   // The whole body goes to the store. An absent result means no such user and
                   // gives 404.
                   auto user = store_.updateUser(*userId, *body);
                   return user ? success(200, "User updated successfully", std::move(user))
                               : userNotFound();
                 }
                 // A creation needs "device_uuid". A store failure here is a 500 rather than a
                 // 404, since no existing user is looked up.
                 if (!textOf(*body, "device_uuid")) return badRequest();
                 auto user = store_.createUser(*body);
                 return user ? success(201, "User created successfully", std::move(user))
                             : refusal(500, "Server error");
               }},
              {"GET", "/v3/user/", false,
               [this](const httplib::Request& request, const std::string&) {
                 // A missing "user_id" query parameter reads as an empty string, which is looked
                 // up like any other id.
                 auto user = store_.user(request.get_param_value("user_id"));
                 return user ? success(200, "Success", std::move(user)) : userNotFound();
               }},
              {"POST", "/v3/user/logout/", false,
               [this, object](const httplib::Request& request, const std::string&) {
                 const auto body = object(request);
                 if (!body) return badRequest();
                 // Logout is answered from a lookup of the user alone. A missing "user_id" is
                 // looked up as an empty id.
                 return store_.user(textOf(*body, "user_id").value_or(""))
                            ? success(200, "User logged out successfully")
                            : userNotFound();
               }},
              {"GET", "/v3/user/ctr/", false,
               [](const httplib::Request& request, const std::string&) {
                 // Only the presence of "campaign_log_id" is checked; its value is not used.
                 return request.has_param("campaign_log_id") ? success(200, "Campaign log updated")
                                                             : badRequest();
               }},
              {"GET", "/v3/trips/active/v2/", true,
               [this](const httplib::Request&, const std::string& userId) {
                 // The user is checked first, so an unknown user gets 404 rather than an empty
                 // list.
                 if (!store_.user(userId)) return userNotFound();
                 json trips = json::array();
                 for (auto& trip : store_.activeTrips(userId)) trips.push_back(std::move(trip));
                 return success(200, "Success", std::move(trips));
               }},
              {"POST", "/v3/trips/", false,
               [this, object, tripMessage](const httplib::Request& request, const std::string&) {
                 const auto body = object(request);
                 if (!body) return badRequest();
                 // NoAction leaves the switch and falls through to the 400 below.
                 switch (store_.tripAction(*body)) {
                   case TripActionResult::Done:
                     return success(200, tripMessage(*body));
                   case TripActionResult::UnknownTrip:
                     return tripNotFound();
                   case TripActionResult::WrongState:
                     return refusal(409, "Trip action not allowed in the trip's state");
                   case TripActionResult::NoAction:
                     break;
                 }
                 return badRequest();
               }},
              {"POST", "/v3/trips/v2/create/", false,
               [this, object](const httplib::Request& request, const std::string&) {
                 const auto body = object(request);
                 if (!body) return badRequest();
                 auto trip = store_.createTrip(textOf(*body, "user_id").value_or(""), *body);
                 // The new trip is sent wrapped in a one-element array, as trip details are.
                 return trip ? success(201, "Trip created successfully",
                                       json::array({std::move(*trip)}))
                             : userNotFound();
               }},
              {"GET", "/v3/trips/v2/get/", true,
               [this](const httplib::Request&, const std::string& tripId) {
                 auto trip = store_.tripDetails(tripId);
                 return trip ? success(200, "Success", json::array({std::move(*trip)}))
                             : tripNotFound();
               }},
              {"GET", "/v3/trips/v2/summary/", true,
               [this](const httplib::Request&, const std::string& tripId) {
                 auto summary = store_.tripSummary(tripId);
                 return summary ? success(200, "Success", std::move(summary)) : tripNotFound();
               }},
              {"POST", "/v3/trips/v2/sync/", false,
               [this, object](const httplib::Request& request, const std::string&) {
                 const auto body = object(request);
                 // A body that parses but is rejected by the store also gets 400.
                 return body && store_.syncTrip(*body) ? success(200, "Success.") : badRequest();
               }},
              {"POST", "/v3/location/", false,
               [this](const httplib::Request& request, const std::string&) {
                 // Uses parseJson rather than the object reader, so any JSON value is passed on to
                 // the store.
                 const auto records = platform::parseJson(request.body);
                 return records && store_.addLocationRecords(*records)
                            ? success(200, "location recorded successfully.")
                            : badRequest();
               }},
              {"POST", "/v3/location/update/", false,
               [this, object](const httplib::Request& request, const std::string&) {
                 const auto body = object(request);
                 return body && store_.addLocationCount(*body)
                            ? success(200, "location count recorded successfully.")
                            : badRequest();
               }},
          });

  // Issues an SDK token for a configured publishable key. The store keeps only the token's SHA-512
  // hex together with the key, and the client receives the plain token in this reply alone. An
  // empty result from randomHex counts as a failure.
  const auto tokenExchange = [this, object](const httplib::Request& request) {
    const auto body = object(request);
    if (!body) return badRequest();
    const auto key = textOf(*body, "publish_key");
    if (!key || publishKeys_.count(*key) == 0) return refusal(403, "Invalid publishable key");
    const std::string token = randomHex(32);
    if (token.empty() || !store_.addToken(platform::sha512Hex(token), *key)) {
      return refusal(500, "Server error");
    }
    return success(200, "Token generated successfully", json{{"sdk_token", token}});
  };

  // Accepts only "token " followed by at least one byte, so "token " alone is refused without a
  // lookup. The rest is hashed with SHA-512 and looked up in that form, matching what the token
  // exchange stored.
  const auto authorized = [this](const httplib::Request& request) {
    const std::string field = request.get_header_value("Authorization");
    constexpr std::string_view kScheme = "token ";
    if (field.size() <= kScheme.size() || field.compare(0, kScheme.size(), kScheme) != 0) {
      return false;
    }
    return store_.knowsToken(platform::sha512Hex(std::string_view(field).substr(kScheme.size())));
  };

  const auto handler = [this, routes, tokenExchange, authorized](const httplib::Request& request,
                                                                 httplib::Response& response) {
    // Starts as a 404, so a request that no route matches by method and path gets "Not found".
    Answer answer = refusal(404, "Not found");
    try {
      // The token exchange is matched before the table and without authorization, since it is how
      // a client gets a token.
      if (request.method == "POST" && request.path == "/v3/user/token/") {
        answer = tokenExchange(request);
      } else {
        for (const auto& route : *routes) {
          if (request.method != route.method) continue;
          std::string id;
          if (route.withId) {
            auto found = idIn(request.path, route.path);
            if (!found) continue;
            id = std::move(*found);
          } else if (request.path != route.path) {
            continue;
          }
          // Authorization is checked only after a route has matched, so an unknown path gets 404
          // even without a token. The first matching route ends the search.
          answer = authorized(request) ? route.answer(request, id)
                                       : refusal(401, "Invalid or expired SDK token");
          break;
        }
      }
    } catch (const std::exception&) {
      // Any std::exception from parsing, the store or a route becomes a 500 and does not leave the
      // handler.
      answer = refusal(500, "Server error");
    }
    response.status = answer.code;
    // error_handler_t::replace replaces invalid UTF-8 in strings rather than throwing, which
    // matters because this line runs outside the try.
    response.set_content(answer.body.dump(-1, ' ', false, json::error_handler_t::replace),
                         "application/json");
    if (log_) {
      // Only the method, the cleaned path and the code are logged, never headers or bodies.
      log_("rest: " + request.method + " " + printable(request.path) + " " +
           std::to_string(answer.code));
    }
  };
  auto& server = http_.server();
  // Every method on every path reaches the same handler, so the routing above decides alone. PUT,
  // PATCH and DELETE match no route and get 404.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
}

// A port of 0 lets the loopback server pick a free port, which port() reports afterwards.
bool RestService::start(int port) {
  return http_.listen(port);
}

void RestService::stop() {
  http_.stop();
}

}  // namespace tarvolin::devserver
