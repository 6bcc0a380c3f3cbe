/*
 * Tests CurlHttpSession against local servers: FakeBackend, which records requests and answers
 * from queued or default replies, and RawListener, which sends scripted bytes and records what
 * arrived. Each test hands requests to `dataTask` and waits on Inbox queues, because completions
 * run on the session's own worker thread, where `isCurrent` is true, never on the caller's. The
 * tests cover header order and validation, request-target encoding, how failures map to HttpError,
 * parallel tasks, connection reuse, work posted to the worker, idle timeouts and TLS verification.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "platform/Environment.hpp"
#include "platform/network/HttpSession.hpp"
#include "support/DeploymentVariable.hpp"
#include "support/FakeBackend.hpp"
#include "support/Inbox.hpp"
#include "support/Loopback.hpp"
#include "support/RawListener.hpp"

namespace tarvolin::platform {
namespace {

using testing::FakeBackend;
using testing::Inbox;
using testing::RawListener;
using testing::Reply;

// Filled inside the completion, so `thread` and `onWorker` describe where the completion ran.
struct Outcome {
  HttpResponse response;
  std::thread::id thread;
  bool onWorker = false;
};

// Runs one task and waits for its completion.
Outcome exchange(HttpSession& session, HttpRequest request) {
  // If the wait runs out, an empty Outcome is returned, so the caller's checks fail instead of
  // reading a missing item.
  Inbox<Outcome> done;
  session.dataTask(std::move(request), [&](HttpResponse response) {
    // Taken inside the completion, `isCurrent` shows whether it ran on the session's worker.
    done.push({std::move(response), std::this_thread::get_id(), session.isCurrent()});
  });
  EXPECT_TRUE(done.waitForSize(1));
  auto items = done.items();
  return items.empty() ? Outcome{} : items.front();
}

TEST(HttpSession, SendsHeadersInTheOrderSetWithoutWaitingForContinue) {
  // A Content-Length of 11 covers `{"code":1}` (10 bytes) and the newline.
  RawListener wire(
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"code\":1}\n");
  CurlHttpSession session;

  HttpRequest request("POST", wire.url() + "/v3/user/");
  request.body = std::string(2048, 'x');  // large enough for a client to ask for 100-continue
  EXPECT_TRUE(request.setValue("token A", "Authorization"));
  EXPECT_TRUE(request.setValue("1", "X-First"));
  EXPECT_TRUE(request.setValue("Text/plain", "Content-Type"));
  EXPECT_TRUE(request.setValue("Application/json", "content-type"));  // replaces, keeps its place
  EXPECT_TRUE(request.setValue("TarvolinSDK/1.0", "User-Agent"));
  // A tab is the one control character a value may hold.
  EXPECT_TRUE(request.setValue("a\tb", "X-Tab"));
  // Each is refused: CR, LF, NUL, other control bytes and DEL in a value, and a name that is empty
  // or holds a space or colon. None of them reaches the wire, as the header list below shows.
  for (const auto& [value, field] :
       std::vector<std::pair<std::string, std::string>>{{"a\r\nInjected: 1", "X-Bad"},
                                                        {"a\nb", "X-Bad"},
                                                        {std::string("a\0b", 3), "X-Bad"},
                                                        {"a\x01z", "X-Bad"},
                                                        {"a\x7f", "X-Bad"},
                                                        {"v", "Bad Name"},
                                                        {"v", "Bad:Name"},
                                                        {"v", ""}}) {
    EXPECT_FALSE(request.setValue(value, field)) << field;
  }

  const Outcome outcome = exchange(session, request);
  EXPECT_EQ(outcome.response.error, HttpError::None);
  EXPECT_EQ(outcome.response.status, 200);
  EXPECT_EQ(outcome.response.data, std::optional<std::string>("{\"code\":1}\n"));
  EXPECT_NE(outcome.thread, std::this_thread::get_id());
  EXPECT_TRUE(outcome.onWorker);

  ASSERT_EQ(wire.requests().size(), 1u);
  const std::string sent = wire.requests().items().front();
  EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "POST /v3/user/ HTTP/1.1");
  std::vector<std::string> ours;
  // Only the headers the test set are compared, so the session's own headers do not matter;
  // `Expect` must appear on no line, so the body is sent without waiting for 100-continue.
  for (const auto& line : RawListener::headerLines(sent)) {
    if (line.rfind("Authorization", 0) == 0 || line.rfind("X-", 0) == 0 ||
        line.rfind("Content-Type", 0) == 0 || line.rfind("content-type", 0) == 0 ||
        line.rfind("User-Agent", 0) == 0) {
      ours.push_back(line);
    }
    EXPECT_EQ(line.find("Expect"), std::string::npos) << line;
  }
  // Headers go out in the order first set; the lower-case `content-type` replaced the value but
  // kept the first spelling and place.
  EXPECT_EQ(ours, (std::vector<std::string>{"Authorization: token A", "X-First: 1",
                                            "Content-Type: Application/json",
                                            "User-Agent: TarvolinSDK/1.0", "X-Tab: a\tb"}));
  // The whole 2048-byte body follows the blank line.
  EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), request.body);
}

// Error and success statuses alike complete with HttpError::None and the body as data; a 204 gives
// an empty string, not a missing body.
TEST(HttpSession, DeliversEveryReplyAsDataWhateverItsStatus) {
  FakeBackend backend;
  struct Case {
    Reply reply;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {Reply::tokenExpired(), 401,
       R"({"code":401,"msg":"Token expired","error":{"ErrorCode":"KX401"}})"},
      {Reply::json(500, R"({"code":500})"), 500, R"({"code":500})"},
      {Reply::empty(204), 204, ""},
      {Reply::text(200, "<html>not json</html>"), 200, "<html>not json</html>"},
      {Reply::json(200, "[1,2]"), 200, "[1,2]"},
  };
  CurlHttpSession session;
  for (const auto& c : cases) {
    backend.enqueue("GET", "/v3/user/", c.reply);
    const Outcome outcome =
        exchange(session, HttpRequest("GET", backend.baseUrl() + "/v3/user/?user_id=U1"));
    EXPECT_EQ(outcome.response.error, HttpError::None) << c.body;
    EXPECT_EQ(outcome.response.status, c.status) << c.body;
    EXPECT_EQ(outcome.response.data, std::optional<std::string>(c.body));
  }
  ASSERT_EQ(backend.requests().size(), cases.size());
  // The query string reaches the server as built.
  EXPECT_EQ(backend.requests().items().front().target, "/v3/user/?user_id=U1");
}

// Whoever built the URL, what URL syntax does not allow in a request target goes out
// percent-encoded, and an escape already there goes out as it is.
TEST(HttpSession, EncodesWhatUrlSyntaxDoesNotAllowInTheTargetOnce) {
  FakeBackend backend;
  CurlHttpSession session;
  struct Case {
    std::string target;  // as built
    std::string sent;
  };
  // Unreserved characters and sub-delimiters pass unchanged; a space, a control byte, NUL and each
  // byte of UTF-8 text are percent-encoded; a valid escape is kept with its case; a `%` not
  // followed by two hex digits becomes `%25`; the fragment is dropped.
  const std::vector<Case> cases = {
      {"/v3/user/?user_id=U1&x=a-b_c.d~e", "/v3/user/?user_id=U1&x=a-b_c.d~e"},
      {"/v3/a b/?q=1 2", "/v3/a%20b/?q=1%202"},
      {"/v3/caf\u00e9/", "/v3/caf%C3%A9/"},
      {"/v3/%41%2f%2F/?v=%e2%82%ac", "/v3/%41%2f%2F/?v=%e2%82%ac"},
      {"/v3/100%/?v=%zz&w=%4", "/v3/100%25/?v=%25zz&w=%254"},
      {"/v3/\"<>\\^`{|}[]/", "/v3/%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D/"},
      {"/v3/!$&'()*+,;=:@/?a=/?", "/v3/!$&'()*+,;=:@/?a=/?"},
      {"/v3/tab\there/?nl=\r\n", "/v3/tab%09here/?nl=%0D%0A"},
      {std::string("/v3/nul\0inside/", 15), "/v3/nul%00inside/"},
      {"/v3/x/#part#two", "/v3/x/"},  // a fragment is never sent
  };
  for (const auto& c : cases) {
    const std::string url = backend.baseUrl() + c.target;
    // The check accepts each of these targets before any encoding.
    EXPECT_TRUE(isValidHttpUrl(url)) << c.target;
    const Outcome outcome = exchange(session, HttpRequest("GET", url));
    EXPECT_EQ(outcome.response.error, HttpError::None) << c.target;
  }
  ASSERT_EQ(backend.requests().size(), cases.size());
  const auto requests = backend.requests().items();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(requests[i].target, cases[i].sent) << cases[i].target;
  }
  // The scheme and authority are not the target's: a blank there is still refused.
  EXPECT_FALSE(isValidHttpUrl("http://127.0.0.1 /v3/"));
  // Encoding touches only the target: the invalid `%zz` in the authority is left as it is while
  // the path's space becomes `%20`.
  EXPECT_EQ(withRequestTargetEncoded("https://h%zz:1/a b"), "https://h%zz:1/a%20b");
}

TEST(HttpSession, FailedExchangesCarryNoData) {
  FakeBackend backend;
  // The URL is taken before closing, so its port then has no listener.
  const std::string closed = backend.baseUrl();
  backend.close();
  // Its Location points at a closed port, so following the redirect would end in CannotConnect
  // instead of the 302 checked below.
  RawListener redirecting("HTTP/1.1 302 Found\r\nLocation: " + testing::closedPortUrl() +
                          "/elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  RawListener notHttp("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");

  CurlHttpSession session;
  struct Case {
    std::string url;
    HttpError error;
  };
  // A refused connection is CannotConnect; a blank in the authority, a non-HTTP scheme and text
  // that is no URL are InvalidRequest; a peer that answers without HTTP is Transport. Every one
  // completes on the worker with status 0 and no data.
  for (const auto& c : std::vector<Case>{{closed + "/v3/user/", HttpError::CannotConnect},
                                         {"http://127.0.0.1 :1/a", HttpError::InvalidRequest},
                                         {"file:///etc/passwd", HttpError::InvalidRequest},
                                         {"not a url", HttpError::InvalidRequest},
                                         {notHttp.url() + "/v3/user/", HttpError::Transport}}) {
    const Outcome outcome = exchange(session, HttpRequest("GET", c.url));
    EXPECT_EQ(outcome.response.error, c.error) << c.url;
    EXPECT_FALSE(outcome.response.data) << c.url;
    EXPECT_EQ(outcome.response.status, 0) << c.url;
    EXPECT_TRUE(outcome.onWorker) << c.url;
  }

  // A redirect is handed back as it is, not followed.
  const Outcome redirect = exchange(session, HttpRequest("GET", redirecting.url() + "/v3/trips/"));
  EXPECT_EQ(redirect.response.status, 302);
  EXPECT_EQ(redirect.response.data, std::optional<std::string>(""));
  // One request only: the redirect was not followed.
  EXPECT_EQ(redirecting.requests().size(), 1u);
}

TEST(HttpSession, RunsManyTasksAtOnceEachCompletingOnceOnTheWorker) {
  // The backend answers none until all have arrived: a session that ran one task at a time
  // would never see a reply.
  constexpr int kTasks = 6;
  Inbox<int> arrived;
  FakeBackend backend;
  // Each request blocks in the backend until all six have arrived, so this returns only if all six
  // are in flight together.
  backend.setDefault("POST", "/v3/location/", [&](const testing::RecordedRequest& r) {
    arrived.push(1);
    arrived.waitForSize(kTasks);
    return Reply::json(200, r.body);
  });
  Inbox<std::pair<std::string, std::thread::id>> done;  // outlives the session's completions
  CurlHttpSession session;
  for (int i = 0; i < kTasks; ++i) {
    HttpRequest request("POST", backend.baseUrl() + "/v3/location/");
    request.body = std::to_string(i);
    // Captures only `done`, which is declared before the session and so outlives its completions.
    session.dataTask(request, [&done](HttpResponse response) {
      done.push({response.data.value_or("none"), std::this_thread::get_id()});
    });
  }
  ASSERT_TRUE(done.waitForSize(kTasks));
  std::set<std::string> bodies;
  std::set<std::thread::id> threads;
  for (const auto& [body, thread] : done.items()) {
    bodies.insert(body);
    threads.insert(thread);
  }
  // Six distinct bodies mean each task completed exactly once with its own reply.
  EXPECT_EQ(bodies.size(), static_cast<size_t>(kTasks));
  // All completions ran on one thread, and that thread is not the test's.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(done.size(), static_cast<size_t>(kTasks));
}

TEST(HttpSession, RequestsOneAfterAnotherShareOneKeptAliveConnection) {
  // The listener's script answers a connection's first request, keeps the connection open and
  // waits on it for a next one. A session that opened a connection per request would leave that
  // wait empty and send its second request on a new connection.
  constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
  Inbox<std::string> seen;
  RawListener wire([&](int connection, const std::string& first) {
    seen.push("new connection: " + first.substr(0, first.find("\r\n")));
    ::send(connection, kReply, sizeof(kReply) - 1, MSG_NOSIGNAL);
    // Waits up to the peer wait limit for a second request on the same socket; a timeout or a
    // closed connection ends the script after one reply.
    pollfd next{connection, POLLIN, 0};
    const auto limit = std::chrono::milliseconds(testing::kPeerWaitLimit);
    char buffer[4096];
    const ssize_t n = ::poll(&next, 1, static_cast<int>(limit.count())) == 1
                          ? ::recv(connection, buffer, sizeof(buffer), 0)
                          : 0;
    if (n <= 0) return;
    const std::string second(buffer, static_cast<std::size_t>(n));
    seen.push("same connection: " + second.substr(0, second.find("\r\n")));
    ::send(connection, kReply, sizeof(kReply) - 1, MSG_NOSIGNAL);
  });
  CurlHttpSession session;

  EXPECT_EQ(exchange(session, HttpRequest("POST", wire.url() + "/v3/user/token/")).response.status,
            200);
  EXPECT_EQ(exchange(session, HttpRequest("POST", wire.url() + "/v3/user/")).response.status, 200);
  // Both requests came over the one connection: a second connection would have been logged as a
  // new one.
  EXPECT_EQ(seen.items(), (std::vector<std::string>{"new connection: POST /v3/user/token/ HTTP/1.1",
                                                    "same connection: POST /v3/user/ HTTP/1.1"}));
}

TEST(HttpSession, CompletionsMayStartFurtherTasks) {
  FakeBackend backend;
  // The queued 401 answers the first request; later ones get the default 200.
  backend.enqueue("POST", "/v3/user/", Reply::tokenExpired());
  backend.setDefault("POST", "/v3/user/", Reply::json(200, R"({"code":200})"));
  Inbox<long> statuses;
  CurlHttpSession session;
  HttpRequest request("POST", backend.baseUrl() + "/v3/user/");
  session.dataTask(request, [&](HttpResponse first) {
    statuses.push(first.status);
    // Starting a task from inside a completion must work, and its reply is the default 200.
    session.dataTask(request, [&](HttpResponse second) { statuses.push(second.status); });
  });
  ASSERT_TRUE(statuses.waitForSize(2));
  EXPECT_EQ(statuses.items(), (std::vector<long>{401, 200}));
}

TEST(HttpSession, APostedTaskRunsOnTheCompletionThreadAfterWhatRunsThere) {
  FakeBackend backend;
  CurlHttpSession session;
  Inbox<std::string> ran;
  const auto caller = std::this_thread::get_id();
  session.post([&] {
    // Checked inside the task: it must run on the worker, not on the caller's thread.
    const bool there = session.isCurrent() && std::this_thread::get_id() != caller;
    ran.push(there ? "posted" : "posted elsewhere");
  });
  ASSERT_TRUE(ran.waitForSize(1));
  // Posted by a completion: it runs once the completion has returned, never inside it.
  session.dataTask(HttpRequest("GET", backend.baseUrl() + "/v3/user/"), [&](HttpResponse) {
    // Posted during the completion, so it may run only after the completion returns.
    session.post([&] { ran.push("posted by the completion"); });
    ran.push("completion");
  });
  ASSERT_TRUE(ran.waitForSize(3));
  EXPECT_EQ(ran.items(),
            (std::vector<std::string>{"posted", "completion", "posted by the completion"}));
}

TEST(HttpSession, ASlowCompletionNeverHoldsUpATransfer) {
  FakeBackend backend;
  Inbox<std::string> arrived;
  backend.setDefault("GET", "/v3/trips/", [&](const testing::RecordedRequest& r) {
    arrived.push(r.target);
    return Reply::json(200, "{}");
  });
  Inbox<std::string> done;
  CurlHttpSession session;
  // The first completion blocks until the backend has seen the second request, which it starts
  // itself, so it returns "first" only if transfers go on while a completion runs.
  session.dataTask(HttpRequest("GET", backend.baseUrl() + "/v3/trips/?n=1"), [&](HttpResponse) {
    // A handler that takes its time: it returns only once a later exchange has reached the
    // server, which it never does while the handler holds up the transfers.
    session.dataTask(HttpRequest("GET", backend.baseUrl() + "/v3/trips/?n=2"),
                     [&](HttpResponse second) {
                       done.push(second.data.value_or("failed: " + second.errorMessage));
                     });
    done.push(arrived.waitForSize(2) ? "first" : "transfers held up");
  });
  ASSERT_TRUE(done.waitForSize(2));
  // "first" comes before the second reply: completions still run one at a time.
  EXPECT_EQ(done.items(), (std::vector<std::string>{"first", "{}"}));
}

TEST(HttpSession, TheTimeoutIsAnIdleLimitNotAnAverageSpeed) {
  using namespace std::chrono_literals;
  // Answers with a body of `announced` bytes but sends only `sent` of them, one by one and
  // `gap` apart, then stays silent until the client hangs up.
  const auto trickling = [](int announced, int sent, std::chrono::milliseconds gap) {
    // Sends the head at once, then the body bytes one by one.
    return [=](int connection, const std::string&) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) +
                               "\r\nConnection: close\r\n\r\n";
      ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
      for (int i = 0; i < sent; ++i) {
        std::this_thread::sleep_for(gap);
        // Stops when a send fails, once the client has gone.
        if (::send(connection, "x", 1, MSG_NOSIGNAL) != 1) return;
      }
      // Holds the connection open, without closing it, up to the peer wait limit.
      pollfd hangUp{connection, POLLIN, 0};
      ::poll(&hangUp, 1, static_cast<int>(testing::kPeerWaitLimit / 1ms));
    };
  };
  struct Case {
    const char* name;
    RawListener::Script peer;
    std::chrono::milliseconds limit;
    HttpError error;
    std::optional<std::string> data;
  };
  // Three bytes 1100 ms apart take about 3.3 s, more than the 2.5 s limit, yet no silence reaches
  // it, so the reply succeeds; one of two announced bytes and then silence times out after 300 ms
  // with no data.
  const Case cases[] = {
      // Slower than a byte a second on average, but never silent for the limit.
      {"a slow reply", trickling(3, 3, 1100ms), 2500ms, HttpError::None, "xxx"},
      {"a reply that falls silent", trickling(2, 1, 0ms), 300ms, HttpError::TimedOut, {}},
  };
  CurlHttpSession session;
  for (const auto& c : cases) {
    RawListener peer(c.peer);
    HttpRequest request("GET", peer.url() + "/v3/trips/");
    request.timeout = c.limit;
    const Outcome outcome = exchange(session, request);
    EXPECT_EQ(outcome.response.error, c.error) << c.name << ": " << outcome.response.errorMessage;
    EXPECT_EQ(outcome.response.data, c.data) << c.name;
  }
}

TEST(HttpSession, VerifiesTlsPeersAgainstTheConfiguredAuthority) {
  FakeBackend trusted({.tls = true, .certificateHosts = {"127.0.0.1"}});
  FakeBackend otherHost({.tls = true, .certificateHosts = {"other.example"}});
  trusted.setDefault("GET", "/v3/trips/", Reply::json(200, "{}"));
  otherHost.setDefault("GET", "/v3/trips/", Reply::json(200, "{}"));

  // The session the environment makes takes its authority from the deployment.
  testing::DeploymentVariable caFile("TARVOLIN_CA_FILE", trusted.caFile());
  auto configured = Environment::current().httpSession();
  // No authority file, so the trusted backend's certificate is not accepted.
  CurlHttpSession systemOnly;
  // Trusts the other backend's authority, but that certificate is issued only for other.example.
  CurlHttpSession otherHostCa({.caFile = otherHost.caFile()});

  const Outcome ok = exchange(*configured, HttpRequest("GET", trusted.baseUrl() + "/v3/trips/"));
  EXPECT_EQ(ok.response.error, HttpError::None) << ok.response.errorMessage;
  EXPECT_EQ(ok.response.data, std::optional<std::string>("{}"));

  for (auto [session, url] : std::vector<std::pair<HttpSession*, std::string>>{
           {&systemOnly, trusted.baseUrl()}, {&otherHostCa, otherHost.baseUrl()}}) {
    const Outcome refused = exchange(*session, HttpRequest("GET", url + "/v3/trips/"));
    EXPECT_EQ(refused.response.error, HttpError::Tls) << url;
    EXPECT_FALSE(refused.response.data);
  }
  // Refused handshakes record no request; only the one verified exchange reached a backend.
  EXPECT_EQ(trusted.requests().size(), 1u);
  EXPECT_EQ(otherHost.requests().size(), 0u);
}

}  // namespace
}  // namespace tarvolin::platform
