// The HTTP client session stand-in: one process-wide session that runs data tasks.
//
// A task is a method, a URL, header fields in the order they were set, a body and an idle
// timeout (60 s by default). Each task's completion runs exactly once, on the session's
// completion thread and never on the caller's, with the reply's body and status or with a
// transport error. Completions run one at a time, in the order their exchanges ended, on a
// thread of their own: a completion that takes its time (a host's handler, one that waits on
// the main queue) delays the completions after it, never a transfer. Many tasks may be in flight
// at once; the session never retries, follows no redirect, never waits for "100 Continue" and
// judges no HTTP status. Whoever built a URL, it goes out with its request target
// percent-encoded where URL syntax requires it (withRequestTargetEncoded). TLS peers are verified
// (certificate and host name), against the system's authorities or a CA file given to the session.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Dispatch.hpp"

namespace tarvolin::platform {

class HttpRequest {
 public:
  HttpRequest() = default;
  HttpRequest(std::string method, std::string url)
      : method(std::move(method)), url(std::move(url)) {}

  std::string method = "GET";
  std::string url;
  std::string body;
  /// The idle limit: the exchange fails (TimedOut) once no byte has been sent or received for
  /// this long, counted from its start, so connecting and waiting for the reply count as idle.
  /// A slow exchange that keeps moving bytes never reaches it.
  Duration timeout = std::chrono::seconds(60);

  /// Sets a header field. A field set earlier under the same name (letter case ignored) keeps
  /// its place and takes the new value. A name or a value that a field cannot hold (below) is
  /// refused: false, nothing changes.
  bool setValue(std::string_view value, std::string_view field);
  /// True for a name setValue takes: not empty, without ':', a blank or a control byte.
  static bool isFieldName(std::string_view name);
  /// True for a value setValue takes: one without a control byte (below 0x20, or DEL) other
  /// than the tab. A line break or NUL would end the field early, and a server may turn away
  /// a request whose field holds any of the others.
  static bool isFieldValue(std::string_view value);
  /// The fields in the order they were first set.
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
};

enum class HttpError {
  None,
  InvalidRequest,  // the URL, method or a header could not be used; nothing was sent
  CannotConnect,   // no route, refused, name not resolved
  TimedOut,        // idle for the request's timeout
  Tls,             // handshake failed or the peer's certificate was not trusted
  Transport,       // any other failure of the exchange, a reply that is not HTTP among them
  Cancelled,       // the session ended before the exchange did
};

struct HttpResponse {
  /// The reply's body (possibly empty) whenever a reply arrived; absent when the exchange failed.
  std::optional<std::string> data;
  /// The reply's status code; 0 when no reply arrived.
  long status = 0;
  HttpError error = HttpError::None;
  /// Why the exchange failed, for logs; never holds header values.
  std::string errorMessage;
};

class HttpSession {
 public:
  using Completion = std::function<void(HttpResponse)>;

  virtual ~HttpSession() = default;
  /// Starts the task at once. The completion runs exactly once on the session's completion
  /// thread, also when the request cannot be sent (then with InvalidRequest). A completion may
  /// start further tasks.
  virtual void dataTask(HttpRequest request, Completion completion) = 0;
  /// Runs the task once on the session's completion thread, after the completions already due
  /// there, as a completion runs; nothing is sent.
  virtual void post(Task task) = 0;
  /// True on the session's completion thread.
  virtual bool isCurrent() const = 0;
};

/// The URL as it is sent: in its request target (what follows the authority), every byte that
/// URL syntax does not allow there (a blank, a quote, a byte of a non-ASCII character, a '%'
/// that starts no "%XX", ...) is written as "%XX"; an escape already there stays as it is. The
/// scheme and authority are left alone.
std::string withRequestTargetEncoded(std::string_view url);

/// True when the text, its request target encoded as above, is an absolute http or https URL
/// (a host, no blank in it).
bool isValidHttpUrl(std::string_view url);

/// The version text of the HTTP library behind the session (libcurl's, e.g. "7.88.1").
std::string httpLibraryVersion();

/// The session over libcurl: one worker thread, started by the first task, drives every
/// exchange, and one more runs the completions. Destroying the session ends the exchanges still
/// running with Cancelled and returns once their completions have run (at once when a
/// completion destroys it: the completion thread then finishes by itself). When the process
/// exits the exchanges end too, but no completion runs any more: only the one under way is
/// waited for (within the exit's one deadline, ProcessExit.hpp).
class CurlHttpSession final : public HttpSession {
 public:
  struct Options {
    /// A PEM file of authorities to trust instead of the system's.
    std::optional<std::string> caFile{};
  };

  CurlHttpSession() : CurlHttpSession(Options{}) {}
  explicit CurlHttpSession(Options options);
  ~CurlHttpSession() override;
  CurlHttpSession(const CurlHttpSession&) = delete;
  CurlHttpSession& operator=(const CurlHttpSession&) = delete;

  void dataTask(HttpRequest request, Completion completion) override;
  void post(Task task) override;
  bool isCurrent() const override;

 private:
  struct State;
  /// Starts the transfer and completion threads the first time; called with the state's lock.
  void startThreads();

  std::shared_ptr<State> state_;
};

}  // namespace tarvolin::platform
