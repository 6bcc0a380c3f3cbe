/*
 * Carries out each backend operation as an Exchange. Its sender rebuilds and sends the request,
 * accept checks a success reply and applies its effects, and refuse is shaped like the operation's
 * handler. start fixes the current RestSession generation; run sends, judge reads the envelope,
 * and a 401 makes renew trade the publish key for a new SDK token and run again, up to
 * OrvaneClient::kMostRenewals times. A reply that arrives after the session ended applies nothing
 * and is refused with the session-ended error. Handlers run on the HTTP session's thread.
 */
#include "rest/OrvaneClient.hpp"

#include <type_traits>

#include "coordinator/OrvaneManager.hpp"
#include "foundation/AppUtilisReset.hpp"
#include "foundation/ErrorCode.hpp"
#include "foundation/LoggerManager.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "messaging/MQTTManager.hpp"
#include "platform/Environment.hpp"
#include "records/LocationDelegate.hpp"
#include "records/RecordReading.hpp"
#include "rest/ActiveTripResponse.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "rest/HeaderFields.hpp"
#include "rest/MethodUrls.hpp"
#include "rest/OAuthResponse.hpp"
#include "rest/PercentEncoding.hpp"
#include "rest/RestSession.hpp"
#include "rest/ServerResponse.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin {

namespace {

using nlohmann::json;
using Refuse = std::function<void(const TarvolinError& error)>;

// One operation as the reply rule drives it.
struct Exchange {
  // Builds one attempt anew (token, settings and times read again) and sends it.
  std::function<void(APIClient::OnSuccess, APIClient::OnFailure)> send;
  // The prefix of each reply's log line; empty: replies are not logged.
  std::string replyLog;
  // Renews with the key given at initialisation in this process rather than the stored one.
  bool keyInMemory = false;
  // A success reply: checks that it holds what the operation needs, applies the operation's
  // effects and returns what is left to run after them (the handler). Empty, with nothing
  // applied, when the reply lacks something.
  std::function<platform::Task(const json& reply)> accept;
  // Every other outcome, in the shape of the operation's handler.
  Refuse refuse;
};

// One call and the repetitions its renewals cause.
struct Chain {
  // The session generation the call started in. Every reply of the chain, including those after a
  // renewal, is judged against it.
  RestSession::Generation generation;
  // The number of token renewals made so far. judge stops renewing once this reaches
  // kMostRenewals, so a backend that keeps answering 401 ends the chain with its own refusal.
  int renewals = 0;
};

std::string path(MethodUrls url) {
  return std::string(rawValue(url));
}

// The path of an endpoint completed by one id segment and "/"; absent for an id that names no
// segment.
std::optional<std::string> pathWithId(MethodUrls url, const std::string& id) {
  // An id that pathSegment rejects gives no path. getFrom then sends nothing and refuses the
  // request as unbuildable.
  const auto segment = pathSegment(id);
  if (!segment) return std::nullopt;
  return path(url) + *segment + "/";
}

std::string printed(const json& value) {
  // Compact output. The replace handler substitutes invalid UTF-8 in a reply, so logging it cannot
  // throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void log(const std::string& line) {
  LoggerManager::sharedInstance().writeLocationToFile(line);
}

void print(const std::string& line) {
  platform::Environment::current().console()->printLine(line);
}

TarvolinError serverError() {
  return makeError(ErrorCode::KX500, OrvaneStatus::ERROR_SERVER);
}

TarvolinError sessionEnded() {
  return makeError(ErrorCode::KX402, OrvaneStatus::ERROR_USER_CREATE);
}

TarvolinError refusedError(const ServerResponse& envelope) {
  // The server's own "ErrorCode" wins. Without it the code is KX500, and without "msg" the message
  // is the generic server error.
  const auto code = envelope.error ? envelope.error->errorCode : std::nullopt;
  return TarvolinError(code.value_or(rawValue(ErrorCode::KX500)),
                       envelope.msg.value_or(OrvaneStatus::ERROR_SERVER));
}

std::optional<std::string> messageOf(const json& reply) {
  return records::readText(reply, "msg");
}

// Runs the task on the HTTP session's completion thread, where every reply is handled.
void onSessionThread(platform::Task task) {
  platform::Environment::current().httpSession()->post(std::move(task));
}

// A request the transport could not be given is refused on the session's thread, where every
// other outcome arrives.
void refuseUnbuildable(APIClient::OnFailure onFailure) {
  onSessionThread([onFailure = std::move(onFailure)] {
    // Uses the same message and code as APIClient gives for an unbuildable request, so callers see
    // one outcome for both. An empty std::function is skipped.
    if (onFailure) onFailure(APIClient::ERROR_INVALID_REQUEST, rawValue(ErrorCode::KX402));
  });
}

using Sender = std::function<void(APIClient::OnSuccess, APIClient::OnFailure)>;

Sender postTo(MethodUrls url, std::function<JsonDictionary()> body) {
  return [url, body = std::move(body)](APIClient::OnSuccess onSuccess,
                                       APIClient::OnFailure onFailure) {
    // body() and headerParams() are evaluated on each attempt. This is how a retry after a renewal
    // carries the new SDK token and freshly read values.
    APIClient::sharedInstance().postMethod(path(url), body(), AppUtilis::headerParams(),
                                           std::move(onSuccess), std::move(onFailure));
  };
}

Sender getFrom(std::function<std::optional<std::string>()> target,
               std::function<HeaderSet()> headers) {
  return [target = std::move(target), headers = std::move(headers)](
             APIClient::OnSuccess onSuccess, APIClient::OnFailure onFailure) {
    const auto where = target();
    // A target that yields no path ends the attempt here. Nothing is sent, and the failure still
    // arrives on the session's thread.
    if (!where) return refuseUnbuildable(std::move(onFailure));
    APIClient::sharedInstance().getMethod(*where, headers(), std::move(onSuccess),
                                          std::move(onFailure));
  };
}

// Handler shapes.

template <class Result>
Refuse withoutResult(std::function<void(std::optional<Result>, std::optional<TarvolinError>)> h) {
  return [h = std::move(h)](const TarvolinError& error) {
    // The handler gets no result and the error; an empty handler is skipped.
    if (h) h(std::nullopt, error);
  };
}

Refuse withEmptyText(MessageHandler handler) {
  return [handler = std::move(handler)](const TarvolinError& error) {
    if (handler) handler(std::string(), error);
  };
}

Refuse silently() {
  return [](const TarvolinError&) {};
}

template <class Result>
platform::Task deliver(
    std::function<void(std::optional<Result>, std::optional<TarvolinError>)> handler,
    std::type_identity_t<std::optional<Result>> result) {
  // Mutable so the result can be moved into the handler. The task is meant to run once.
  return [handler = std::move(handler), result = std::move(result)]() mutable {
    if (handler) handler(std::move(result), std::nullopt);
  };
}

platform::Task nothingLeft() {
  return [] {};
}

// Reply contents.

const json* dataObject(const json& reply) {
  const json* data = records::member(reply, "data");
  return data != nullptr && data->is_object() ? data : nullptr;
}

// The first element of "data" when it is a non-empty list of objects.
const json* firstOfData(const json& reply) {
  const json* data = records::member(reply, "data");
  // An empty list, a non-list, or a list with any non-object element all give null, which makes
  // the success reply malformed.
  if (!records::isListOfObjects(data) || data->empty()) return nullptr;
  return &data->front();
}

// A success that hands over the record read from the object `locate` finds in the reply, and is
// malformed when it finds none.
template <class Record>
std::function<platform::Task(const json&)> recordFrom(
    const json* (*locate)(const json&),
    std::function<void(std::optional<Record>, std::optional<TarvolinError>)> handler) {
  return [locate, handler](const json& reply) -> platform::Task {
    const json* object = locate(reply);
    // The empty task tells judge that the reply lacked the record. judge then refuses with the
    // server error.
    if (object == nullptr) return {};
    return deliver(handler, Record::fromDictionary(*object));
  };
}

bool namesUser(const json& reply) {
  const json* data = dataObject(reply);
  // A "data" object without a non-empty text "user_id" is not taken as naming a user.
  return data != nullptr && !records::readText(*data, "user_id").value_or("").empty();
}

void saveUserDetails(const json& reply) {
  const auto value = platform::fromPlainJson(reply);
  // The details are saved only when the reply converts to a dictionary; otherwise nothing is
  // stored.
  if (const auto* dictionary = value ? value->dictionary() : nullptr) {
    SaveUtilis::saveUserDetails(*dictionary);
  }
}

// The running-trip progress a successful trip action leaves, from the flags of its body.
void recordTripProgress(const json& params, const LocationPtr& location) {
  TripStorageManager& store = TripStorageManager::shared();
  const std::string tripId = records::readText(params, "trip_id").value_or("");
  // The flags are tested independently in this order, so a body carrying several flags applies
  // each of them. A start saves the trip as "ongoing" with the body's start time and location id.
  if (records::readFlag(params, "start")) {
    store.saveTripData(location, 0, records::readText(params, "trip_started_at").value_or(""), 0,
                       records::readText(params, "location_id"), "ongoing", tripId);
  }
  if (records::readFlag(params, "trip_pause")) store.updateStatusOfTrip(tripId, "paused", location);
  if (records::readFlag(params, "trip_resume")) {
    store.updateStatusOfTrip(tripId, "ongoing", location);
  }
  if (records::readFlag(params, "end")) store.updateStatusOfTrip(tripId, "end", location);
}

// The reply rule.

void run(std::shared_ptr<const Exchange> exchange, Chain chain);

void exchangeToken(const std::string& publishKey, RestSession::Generation generation,
                   OrvaneClient::TokenCompletion completion) {
  // Wraps the completion so that an empty one is never invoked.
  const auto complete = [completion = std::move(completion)](bool stored) {
    if (completion) completion(stored);
  };
  // Built once per token exchange. The bundle id is empty when the platform has no application.
  const JsonDictionary body = {{"publish_key", publishKey}, {"bundle_id", AppUtilis::getBundle()}};
  APIClient::sharedInstance().postMethod(
      path(MethodUrls::OAUTH_URL), body, std::nullopt,
      [generation, complete](const json& reply) {
        // A reply that arrives after the session ended stores nothing and reports false.
        if (!RestSession::isCurrent(generation)) return complete(false);
        const auto response = OAuthResponse::fromDictionary(reply);
        log("TokenGeneration " + response.msg.value_or("nil"));
        // A token no request header could carry is no token.
        const bool withToken =
            response.sdk_Token && HeaderFields::isSendableSdkToken(*response.sdk_Token);
        // The token is taken only when code is 200 and the token could be carried by the
        // Authorization header.
        if (response.code == 200 && withToken) {
          // ifCurrent's result, whether the store actually ran, becomes the completion's value. A
          // session that ended at this moment therefore stores nothing and reports false.
          return complete(RestSession::ifCurrent(generation, [&] {
            OrvaneManager::sharedInstance().storeSdkToken(*response.sdk_Token);
          }));
        }
        // A 200 without a usable token is a server error. Any other code uses the reply's
        // "ErrorCode" and "msg", with the generic defaults when they are missing.
        const TarvolinError error =
            response.code == 200
                ? serverError()
                : TarvolinError(response.errorCode.value_or(rawValue(ErrorCode::KX500)),
                                response.msg.value_or(OrvaneStatus::ERROR_SERVER));
        LocationDelegate::sharedInstance().didFail(error);
        print(error.message());
        complete(false);
      },
      [complete](std::optional<std::string>, std::optional<std::string>) { complete(false); });
}

void renew(std::shared_ptr<const Exchange> exchange, Chain chain, TarvolinError refusal) {
  // With keyInMemory, the key given in this process is preferred, and the stored key is used when
  // there is none.
  const std::string key = exchange->keyInMemory
                              ? TokenManager::publishKey().value_or(TokenManager::getPublishKey())
                              : TokenManager::getPublishKey();
  exchangeToken(key, chain.generation,
                [exchange = std::move(exchange), chain, refusal](bool renewed) {
                  // If the session ended during the renewal, the call is refused with the
                  // session-ended error, not with the 401 refusal.
                  if (!RestSession::isCurrent(chain.generation)) {
                    return exchange->refuse(sessionEnded());
                  }
                  // A failed renewal hands back the original 401 refusal, not the token exchange's
                  // own error.
                  if (!renewed) return exchange->refuse(refusal);
                  // A fresh attempt: send rebuilds the request, so its headers carry the token
                  // just stored.
                  run(exchange, {chain.generation, chain.renewals + 1});
                });
}

void judge(const std::shared_ptr<const Exchange>& exchange, Chain chain, const json& reply) {
  // A user who logged out meanwhile is gone: not even the log hears of the reply.
  if (!RestSession::isCurrent(chain.generation)) return exchange->refuse(sessionEnded());
  // Logging happens only after the session check, so a reply from an ended session leaves no
  // trace.
  if (!exchange->replyLog.empty()) log(exchange->replyLog + printed(reply));
  const auto envelope = ServerResponse::fromDictionary(reply);
  // Only 200 and 201 are successes. A missing "code" compares unequal to both and is handled as a
  // refusal.
  if (envelope.code == 200 || envelope.code == 201) {
    platform::Task then;
    // accept runs inside ifCurrent, so its effects are never applied for a session that ended in
    // between.
    if (!RestSession::ifCurrent(chain.generation, [&] { then = exchange->accept(reply); })) {
      return exchange->refuse(sessionEnded());
    }
    // An empty task means accept found something missing and applied nothing.
    if (!then) return exchange->refuse(serverError());
    // The handler's part runs only after accept has applied every effect, still on the session's
    // thread.
    return then();
  }
  TarvolinError refusal = refusedError(envelope);
  // Example: the first 401 arrives with renewals 0. Each renewal passes renewals + 1, so once the
  // count reaches kMostRenewals, a further 401 is refused with the reply's own error.
  if (envelope.code == 401 && chain.renewals < OrvaneClient::kMostRenewals) {
    return renew(exchange, chain, std::move(refusal));
  }
  // Reached by every other code, including a missing one.
  exchange->refuse(refusal);
}

void run(std::shared_ptr<const Exchange> exchange, Chain chain) {
  const Exchange& attempt = *exchange;
  // Each callback holds the shared Exchange, which keeps it alive until the attempt's outcome
  // arrives.
  attempt.send([exchange, chain](const json& reply) { judge(exchange, chain, reply); },
               [exchange](std::optional<std::string> message, std::optional<std::string> code) {
                 // The defaults apply only when a transport leaves out the message or the code.
                 exchange->refuse(TarvolinError(code.value_or(rawValue(ErrorCode::KX500)),
                                                message.value_or(OrvaneStatus::ERROR_NETWORK)));
               });
}

void start(Exchange exchange) {
  // The generation is read once here, and all attempts of this call share it.
  run(std::make_shared<const Exchange>(std::move(exchange)), {RestSession::current()});
}

// The user a success reply names becomes the library's user.
TarvolinUser adoptUser(const json& reply) {
  saveUserDetails(reply);
  return TarvolinUser::fromDictionary(reply);
}

}  // namespace

OrvaneClient& OrvaneClient::sharedInstance() {
  return ReplaceableInstance<OrvaneClient>::process().get();
}

void OrvaneClient::setSharedForTesting(std::shared_ptr<OrvaneClient> replacement) {
  ReplaceableInstance<OrvaneClient>::process().replace(std::move(replacement));
}

void OrvaneClient::oAuthTokenGeneration(const std::string& publishKey, TokenCompletion completion) {
  // A direct exchange, with no Exchange wrapper: no renewal, no retry and no reply log beyond its
  // own.
  exchangeToken(publishKey, RestSession::current(), std::move(completion));
}

void OrvaneClient::createUser(const std::string& description, UserHandler completion) {
  start({postTo(MethodUrls::USER_CREATE_URL,
                [description] { return AppUtilis::createUserParameter(description); }),
         "Create User  ", false,
         [completion](const json& reply) -> platform::Task {
           // The reply must name a user; otherwise nothing is saved and the handler gets the
           // server error.
           if (!namesUser(reply)) return {};
           TarvolinUser user = adoptUser(reply);
           SharedUtil::setDefaultString(user.userId(), kUserId);
           // After the user id is stored: the link derives its identity from it.
           MQTTManager::sharedInstance().connect();
           return deliver(completion, std::move(user));
         },
         withoutResult(completion)});
}

void OrvaneClient::getUser(const std::string& userId, UserHandler completion) {
  // getUserURL already strips blanks from each value; this also strips them from the whole path.
  start({getFrom([userId] { return whiteSpacesRemoved(AppUtilis::getUserURL(userId)); },
                 AppUtilis::getUserParameter),
         "Get User  ", false,
         [completion](const json& reply) -> platform::Task {
           if (!namesUser(reply)) return {};
           TarvolinUser user = adoptUser(reply);
           // Unlike createUser, this step does not store the user id itself before connecting the
           // link.
           MQTTManager::sharedInstance().connect();
           return deliver(completion, std::move(user));
         },
         withoutResult(completion)});
}

void OrvaneClient::setUserDescription(const std::string& description) {
  start({postTo(MethodUrls::USER_CREATE_URL,
                [description] { return AppUtilis::setDescriptionParameter(description); }),
         "Set User Description  ", false,
         [](const json&) -> platform::Task { return [] { print(OrvaneStatus::SUCCESS); }; },
         silently()});
}

void OrvaneClient::logoutUser(MessageHandler completion) {
  start({postTo(MethodUrls::USER_LOGOUT_URL,
                [] {
                  return JsonDictionary{{"user_id", TokenManager::getUserId()}};
                }),
         "Logout User  ", false,
         [completion](const json& reply) -> platform::Task {
           // The session ends first. Any reply of the old session that arrives later is then
           // refused with the session-ended error and applies nothing.
           RestSession::endCurrent();
           // The wipe first: with the user id gone, the link does not reconnect after the
           // disconnection below.
           const AppUtilis::WipeRemains remains = AppUtilis::wipeDefaults();
           OrvaneManager::sharedInstance().stopTracking();
           MQTTManager::sharedInstance().disconnect();
           // The wipe left something behind, so the handler gets both the reply's message and an
           // error that lists what remains.
           if (remains.any()) {
             // The backend has logged the user out, and so has the device: the host hears that,
             // and what the wipe left on the device.
             return [completion, message = messageOf(reply), remains] {
               if (completion) {
                 completion(message,
                            makeError(ErrorCode::KX500, ERROR_LOGOUT_WIPE + remains.text()));
               }
             };
           }
           // After a full wipe the handler gets the reply's "msg", which may be absent, and no
           // error.
           return deliver(completion, messageOf(reply));
         },
         withoutResult(completion)});
}

void OrvaneClient::toggleEvents(const JsonDictionary& dict, UserHandler completion) {
  // The dictionary is sent exactly as given; no user id is added.
  start({postTo(MethodUrls::USER_CREATE_URL, [dict] { return dict; }), "Toggle Event/Listener ",
         false,
         [completion](const json& reply) -> platform::Task {
           // Requires a "data" object but no user id, unlike createUser, and saves the user
           // details.
           if (dataObject(reply) == nullptr) return {};
           return deliver(completion, adoptUser(reply));
         },
         withoutResult(completion)});
}

void OrvaneClient::getEventsStatus(UserHandler completion) {
  start({getFrom(
             [] {
               // The encoded user id is appended directly, without the device pairs or a segment
               // check. An empty id gives "/v3/user/?user_id=".
               return path(MethodUrls::USER_GET_URL) + percentEncoded(TokenManager::getUserId());
             },
             AppUtilis::getUserParameter),
         "Get Event/Listener ", false,
         [completion](const json& reply) -> platform::Task {
           if (dataObject(reply) == nullptr) return {};
           // Reads the user without saving it.
           return deliver(completion, TarvolinUser::fromDictionary(reply));
         },
         withoutResult(completion)});
}

void OrvaneClient::notificationOpenedHandler(const std::string& cid) {
  // No reply log, and the outcome is dropped.
  start({getFrom([cid] { return path(MethodUrls::NOTIFICATION_HANDLER) + percentEncoded(cid); },
                 AppUtilis::headerParams),
         "", false, [](const json&) { return nothingLeft(); }, silently()});
}

void OrvaneClient::setDeviceToken(const std::string& deviceToken) {
  start({postTo(MethodUrls::USER_CREATE_URL,
                [deviceToken] { return AppUtilis::setDeviceTokenParameter(deviceToken); }),
         "", false,
         [](const json&) {
           // Set on any success reply, without looking at its content.
           SharedUtil::setDefaultBoolean(true, kSetDeviceToken);
           return nothingLeft();
         },
         silently()});
}

void OrvaneClient::activeTrip(TripsHandler completion) {
  // A user id that pathSegment rejects means nothing is sent, and the handler gets the
  // invalid-request error.
  start({getFrom([] { return pathWithId(MethodUrls::ACTIVE_TRIPS_URL, TokenManager::getUserId()); },
                 AppUtilis::getUserParameter),
         "", false,
         [completion](const json& reply) {
           // Every success delivers a trip list, possibly empty, because
           // ActiveTripResponse::fromDictionary never fails.
           return deliver(completion, ActiveTripResponse::fromDictionary(reply).trips);
         },
         withoutResult(completion)});
}

void OrvaneClient::trip(const JsonDictionary& params, LocationPtr location,
                        MessageHandler completion) {
  const auto session = RestSession::current();
  start({postTo(MethodUrls::TRIP_URL, [params] { return params; }), "", false,
         [params, location, completion, session](const json& reply) -> platform::Task {
           // The progress is recorded on the main queue, where the trip store works, without
           // holding this thread (or the session) while the main queue is busy; the host's
           // handler follows on this thread once it is recorded.
           return [params, location, completion, session, message = messageOf(reply)] {
             platform::Environment::current().mainQueue()->async([=] {
               // Yields false when the session ended before the main queue ran this. The handler
               // then gets the session-ended error, even though the backend accepted the action.
               const bool recorded = RestSession::ifCurrent(
                   session, [&] { recordTripProgress(json(params), location); });
               onSessionThread([=] {
                 if (!completion) return;
                 if (recorded) return completion(message, std::nullopt);
                 completion(std::nullopt, sessionEnded());
               });
             });
           };
         },
         withoutResult(completion)});
}

void OrvaneClient::createTrip(const std::optional<JsonDictionary>& coordinate,
                              CreateTripHandler handler) {
  start({postTo(MethodUrls::CREATE_TRIP,
                [coordinate] {
                  // An absent coordinate gives a body with only "user_id", which replaces any
                  // "user_id" the coordinate carried.
                  JsonDictionary body = coordinate.value_or(JsonDictionary{});
                  body["user_id"] = TokenManager::getUserId();
                  return body;
                }),
         "", false, recordFrom(firstOfData, handler), withoutResult(handler)});
}

void OrvaneClient::tripSummary(const std::string& tripId, TripSummaryHandler handler) {
  // The summary is read from the "data" object, whereas getTrips and createTrip read the first
  // element of a "data" list.
  start({getFrom([tripId] { return pathWithId(MethodUrls::TRIP_SUMMARY, tripId); },
                 AppUtilis::headerParams),
         "", false, recordFrom(dataObject, handler), withoutResult(handler)});
}

void OrvaneClient::getTrips(const std::string& tripId, GetTripHandler handler) {
  start({getFrom([tripId] { return pathWithId(MethodUrls::GET_TRIPS, tripId); },
                 AppUtilis::headerParams),
         "", false, recordFrom(firstOfData, handler), withoutResult(handler)});
}

void OrvaneClient::syncTrip(const std::string& syncBody, MessageHandler handler) {
  start({[syncBody](APIClient::OnSuccess onSuccess, APIClient::OnFailure onFailure) {
           // The raw body is logged on every attempt, including a retry after a renewal.
           log("Sync Trip : " + syncBody);
           APIClient::sharedInstance().postMethodString(path(MethodUrls::SYNC_TRIP), syncBody,
                                                        AppUtilis::headerParams(),
                                                        std::move(onSuccess), std::move(onFailure));
         },
         "Syn Trip Response: ", false,
         [handler](const json& reply) { return deliver(handler, messageOf(reply)); },
         withEmptyText(handler)});
}

void OrvaneClient::updateLocation(const std::vector<JsonDictionary>& records,
                                  std::function<void(std::string message)> completion) {
  const auto report = [completion](std::string message) {
    if (completion) completion(std::move(message));
  };
  // Both outcomes reach the completion as a single text: the reply's "msg" (empty when missing) on
  // success, the error's message on failure.
  start({[records](APIClient::OnSuccess onSuccess, APIClient::OnFailure onFailure) {
           // Logged on every attempt, including a retry after a renewal.
           log("Update location " + printed(json(records)));
           APIClient::sharedInstance().postLocationMethod(
               path(MethodUrls::LOCATION_URL), records, AppUtilis::headerParams(),
               std::move(onSuccess), std::move(onFailure));
         },
         "Update location Response ", false,
         [report](const json& reply) -> platform::Task {
           return [report, message = messageOf(reply).value_or("")] { report(message); };
         },
         [report](const TarvolinError& error) { report(error.message()); }});
}

void OrvaneClient::locationPublisher(MessageHandler handler) {
  // The count body is built once, here. A retry after a renewal resends it with the same times.
  locationPublisher(AppUtilis::locationCountParameter(), std::move(handler));
}

void OrvaneClient::locationPublisher(JsonDictionary body, MessageHandler handler) {
  // keyInMemory is true: a renewal uses the publish key given in this process.
  start({postTo(MethodUrls::LOCATION_COUNT, [body = std::move(body)] { return body; }),
         "Location publisher Trip Response: ", true,
         [handler](const json& reply) { return deliver(handler, messageOf(reply)); },
         withEmptyText(handler)});
}

}  // namespace tarvolin
