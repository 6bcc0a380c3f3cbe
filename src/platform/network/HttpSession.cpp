#include "platform/network/HttpSession.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/runtime/ProcessExit.hpp"

namespace tarvolin::platform {

namespace {

// libcurl's global set-up is not safe once threads run: do it while the program loads, and
// again (a no-op then) before the first session in case loading order put us late.
void initialiseCurl() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}
const bool curlInitialisedAtLoad = (initialiseCurl(), true);

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

HttpError classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpError::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::TimedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return HttpError::Tls;
    default:  // a reply that is not HTTP at all among them (CURLE_UNSUPPORTED_PROTOCOL)
      return HttpError::Transport;
  }
}

using SteadyClock = std::chrono::steady_clock;

struct Job {
  HttpRequest request;
  HttpSession::Completion completion;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string received;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // The idle limit: the exchange fails once no byte has moved for this long.
  std::chrono::milliseconds idleLimit{};
  SteadyClock::time_point lastActivity;
  curl_off_t sent = 0;
  curl_off_t got = 0;

  Job(HttpRequest r, HttpSession::Completion c) : request(std::move(r)), completion(std::move(c)) {
    // Rounded up, so a limit below a millisecond still allows one.
    idleLimit = std::max(std::chrono::milliseconds(1),
                         std::chrono::ceil<std::chrono::milliseconds>(request.timeout));
  }
  ~Job() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headerList);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  void moved() { lastActivity = SteadyClock::now(); }
  SteadyClock::time_point idleDeadline() const { return lastActivity + idleLimit; }
};

size_t appendBody(char* data, size_t size, size_t count, void* target) {
  auto* job = static_cast<Job*>(target);
  job->received.append(data, size * count);
  job->moved();
  return size * count;
}

size_t headerArrived(char*, size_t size, size_t count, void* target) {
  static_cast<Job*>(target)->moved();
  return size * count;
}

// Counts bytes sent (and received) that the callbacks above do not see: the request's body.
int progressed(void* target, curl_off_t, curl_off_t got, curl_off_t, curl_off_t sent) {
  auto* job = static_cast<Job*>(target);
  if (sent > job->sent || got > job->got) {
    job->sent = sent;
    job->got = got;
    job->moved();
  }
  return 0;
}

}  // namespace

bool HttpRequest::isFieldName(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(),
                                       [](char c) { return isControl(c) || c == ' ' || c == ':'; });
}

bool HttpRequest::isFieldValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return isControl(c) && c != '\t'; });
}

bool HttpRequest::setValue(std::string_view value, std::string_view field) {
  if (!isFieldName(field) || !isFieldValue(value)) return false;
  for (auto& [name, existing] : headers_) {
    if (equalsIgnoringCase(name, field)) {
      existing = std::string(value);
      return true;
    }
  }
  headers_.emplace_back(std::string(field), std::string(value));
  return true;
}

namespace {

// ASCII only, whatever locale the host has set.
bool isAsciiAlphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// What a request target (path, query, fragment) may hold as it is: the unreserved characters,
// the sub-delimiters, ':', '@', '/' and '?'. '%' and '#' are judged where they stand.
bool allowedInTarget(char c) {
  return isAsciiAlphanumeric(c) ||
         std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

}  // namespace

std::string withRequestTargetEncoded(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto target = url.find_first_of("/?#", scheme + 3);
  if (target == std::string_view::npos) return std::string(url);
  std::string encoded(url.substr(0, target));
  encoded.reserve(url.size());
  bool inFragment = false;
  for (std::size_t i = target; i < url.size(); ++i) {
    const char c = url[i];
    const bool escape =
        c == '%' && i + 2 < url.size() && isHexDigit(url[i + 1]) && isHexDigit(url[i + 2]);
    // The first '#' starts the fragment; another one is a character like any other.
    const bool fragmentMark = c == '#' && !inFragment;
    inFragment = inFragment || fragmentMark;
    if (escape || fragmentMark || allowedInTarget(c)) {
      encoded += c;
    } else {
      const auto u = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[u >> 4];
      encoded += kHex[u & 0x0F];
    }
  }
  return encoded;
}

bool isValidHttpUrl(std::string_view url) {
  CURLU* parsed = curl_url();
  if (!parsed) return false;
  const std::string text = withRequestTargetEncoded(url);
  bool valid = text.find('\0') == std::string::npos &&  // no NUL in the authority
               curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  if (valid) {
    char* scheme = nullptr;
    char* host = nullptr;
    valid = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
            (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return valid;
}

std::string httpLibraryVersion() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && info->version ? std::string(info->version) : std::string();
}

struct CurlHttpSession::State {
  Options options;
  std::mutex mutex;

  // The transfer loop: one thread drives every exchange and never runs a caller's code.
  std::deque<std::unique_ptr<Job>> incoming;
  CURLM* multi = nullptr;  // made and freed by the worker; guarded by mutex for wake-ups
  std::thread worker;
  bool started = false;
  bool stopping = false;

  // The completions: run one at a time, in the order the exchanges ended, on their own thread,
  // so a handler that takes its time holds up later handlers but never a transfer.
  std::condition_variable completionsChanged;
  std::deque<std::pair<HttpSession::Completion, HttpResponse>> completions;
  std::thread completer;
  std::thread::id completerId;
  bool completerStopping = false;  // set once the worker has ended: nothing more will come
  bool workerEnded = false;
  bool completerEnded = false;
  ExitStopId exitStop = 0;

  // Sets the handle up for the job's request; false when the request cannot be used.
  bool prepare(Job& job) {
    const HttpRequest& r = job.request;
    if (!isValidHttpUrl(r.url) || !HttpRequest::isFieldName(r.method)) return false;
    CURL* h = curl_easy_init();
    if (!h) return false;
    job.easy = h;
    job.errorBuffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_PRIVATE, &job);
    // libcurl keeps its own copy of the URL.
    curl_easy_setopt(h, CURLOPT_URL, withRequestTargetEncoded(r.url).c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, job.errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &job);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, headerArrived);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &job);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progressed);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &job);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.caFile) curl_easy_setopt(h, CURLOPT_CAINFO, options.caFile->c_str());

    if (r.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      if (!r.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
      }
    }

    bool expectSet = false;
    for (const auto& [name, value] : r.headers()) {
      expectSet = expectSet || equalsIgnoringCase(name, "Expect");
      // "Name;" is libcurl's way to send a field with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl_slist_append(job.headerList, line.c_str());
      if (!next) return false;
      job.headerList = next;
    }
    if (!expectSet) {
      curl_slist* next = curl_slist_append(job.headerList, "Expect:");
      if (!next) return false;
      job.headerList = next;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, job.headerList);
    return true;
  }

  // Hands the job's completion to the completion thread. The handles go first, on this thread.
  void finish(std::unique_ptr<Job> job, HttpResponse response) {
    auto completion = std::move(job->completion);
    job.reset();
    post(std::move(completion), std::move(response));
  }

  void post(HttpSession::Completion completion, HttpResponse response) {
    {
      std::lock_guard lock(mutex);
      completions.emplace_back(std::move(completion), std::move(response));
    }
    completionsChanged.notify_one();
  }

  static HttpResponse failure(HttpError error, std::string message) {
    HttpResponse response;
    response.error = error;
    response.errorMessage = std::move(message);
    return response;
  }

  void complete() {
    std::unique_lock lock(mutex);
    for (;;) {
      completionsChanged.wait(lock, [&] { return !completions.empty() || completerStopping; });
      if (completions.empty()) break;
      auto next = std::move(completions.front());
      completions.pop_front();
      lock.unlock();
      if (next.first) next.first(std::move(next.second));
      next = {};  // what the completion held goes before the lock is taken again
      lock.lock();
    }
    completerEnded = true;
    completionsChanged.notify_all();
  }

  // The process exits: the exchanges end (Cancelled) and no further completion runs; the one
  // under way is waited for until exitWaitDeadline() at most, and never on its own thread.
  void stopForExit() {
    std::deque<std::pair<HttpSession::Completion, HttpResponse>> dropped;  // goes after the lock
    std::unique_lock lock(mutex);
    stopping = true;
    if (multi) curl_multi_wakeup(multi);
    endThreadForExit(worker, lock, completionsChanged, [this] { return workerEnded; });
    completerStopping = true;
    dropped.swap(completions);
    completionsChanged.notify_all();
    endThreadForExit(completer, lock, completionsChanged, [this] { return completerEnded; });
  }

  // Ends every exchange that has been silent for its idle limit; the time until the next one
  // could be due, at most a second.
  std::chrono::milliseconds endIdle(CURLM* m, std::map<CURL*, std::unique_ptr<Job>>& active) {
    const auto now = SteadyClock::now();
    auto next = now + std::chrono::seconds(1);
    for (auto it = active.begin(); it != active.end();) {
      const auto deadline = it->second->idleDeadline();
      if (deadline > now) {
        next = std::min(next, deadline);
        ++it;
        continue;
      }
      curl_multi_remove_handle(m, it->first);
      auto job = std::move(it->second);
      it = active.erase(it);
      finish(std::move(job), failure(HttpError::TimedOut, "no data moved within the timeout"));
    }
    return std::chrono::ceil<std::chrono::milliseconds>(next - now);
  }

  void run() {
    CURLM* m = curl_multi_init();
    {
      std::lock_guard lock(mutex);
      multi = m;
    }
    std::map<CURL*, std::unique_ptr<Job>> active;
    for (;;) {
      std::deque<std::unique_ptr<Job>> fresh;
      bool stop;
      {
        std::lock_guard lock(mutex);
        fresh.swap(incoming);
        stop = stopping;
      }
      if (stop || !m) {
        for (auto& job : fresh) finish(std::move(job), failure(HttpError::Cancelled, "cancelled"));
        break;
      }
      for (auto& job : fresh) {
        if (!prepare(*job)) {
          finish(std::move(job), failure(HttpError::InvalidRequest, "request cannot be sent"));
          continue;
        }
        CURL* easy = job->easy;
        job->moved();  // the idle limit counts from the start, connecting included
        if (curl_multi_add_handle(m, easy) != CURLM_OK) {
          finish(std::move(job), failure(HttpError::Transport, "cannot start the transfer"));
          continue;
        }
        active.emplace(easy, std::move(job));
      }

      int running = 0;
      curl_multi_perform(m, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(m, easy);
        auto found = active.find(easy);
        if (found == active.end()) continue;
        std::unique_ptr<Job> job = std::move(found->second);
        active.erase(found);
        HttpResponse response;
        if (code == CURLE_OK) {
          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
          response.data = std::move(job->received);
        } else {
          response.error = classify(code);
          response.errorMessage =
              job->errorBuffer[0] ? std::string(job->errorBuffer) : curl_easy_strerror(code);
        }
        finish(std::move(job), std::move(response));
      }
      const auto wait = endIdle(m, active);
      curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    for (auto& [easy, job] : active) {
      curl_multi_remove_handle(m, easy);
      finish(std::move(job), failure(HttpError::Cancelled, "cancelled"));
    }
    {
      std::lock_guard lock(mutex);
      multi = nullptr;
    }
    if (m) curl_multi_cleanup(m);
    std::lock_guard lock(mutex);
    workerEnded = true;
    completionsChanged.notify_all();
  }
};

CurlHttpSession::CurlHttpSession(Options options) : state_(std::make_shared<State>()) {
  initialiseCurl();
  state_->options = std::move(options);
}

CurlHttpSession::~CurlHttpSession() {
  std::thread worker;
  std::thread completer;
  ExitStopId exitStop = 0;
  {
    std::lock_guard lock(state_->mutex);
    exitStop = state_->exitStop;
  }
  withdrawExitStop(exitStop);
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    if (state_->multi) curl_multi_wakeup(state_->multi);
    worker = std::move(state_->worker);
    completer = std::move(state_->completer);
  }
  // The worker never waits for a completion, so it ends whichever thread waits for it here.
  if (worker.joinable()) worker.join();
  {
    std::lock_guard lock(state_->mutex);
    state_->completerStopping = true;
  }
  state_->completionsChanged.notify_one();
  if (!completer.joinable()) return;
  // Ended from one of its own completions: the completion thread holds the state and runs
  // what is left (the cancelled exchanges among it) by itself.
  if (completer.get_id() == std::this_thread::get_id()) {
    completer.detach();
  } else {
    completer.join();
  }
}

void CurlHttpSession::dataTask(HttpRequest request, Completion completion) {
  auto job = std::make_unique<Job>(std::move(request), std::move(completion));
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) {
    // Started by a completion while the session ends: it ends at once, the same way.
    lock.unlock();
    state_->finish(std::move(job), State::failure(HttpError::Cancelled, "cancelled"));
    return;
  }
  startThreads();
  state_->incoming.push_back(std::move(job));
  if (state_->multi) curl_multi_wakeup(state_->multi);
}

void CurlHttpSession::post(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    // While the session ends, the task waits with the completions that are left.
    if (!state_->stopping) startThreads();
  }
  state_->post([task = std::move(task)](HttpResponse) { task(); }, HttpResponse{});
}

void CurlHttpSession::startThreads() {
  if (state_->started) return;
  state_->started = true;
  state_->worker = std::thread([state = state_] { state->run(); });
  state_->completer = std::thread([state = state_] { state->complete(); });
  state_->completerId = state_->completer.get_id();
  state_->exitStop = stopAtExit(ExitStage::Http, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->stopForExit();
  });
}

bool CurlHttpSession::isCurrent() const {
  std::lock_guard lock(state_->mutex);
  return state_->started && state_->completerId == std::this_thread::get_id();
}

}  // namespace tarvolin::platform
