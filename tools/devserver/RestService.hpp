// The REST endpoints of the development backend under /v3/, on 127.0.0.1: SDK tokens for the
// configured publishable keys, users and their feature switches, trips, location records and
// counts, offline-trip sync. Replies come in the envelope the library reads: "code" (also the
// HTTP status), "msg", "status", "data" and, on a refusal, "error" with "ErrorCode" and
// "ErrorMessage".
//
// Every call but the token exchange needs "Authorization: token <SDK token>" with a token this
// backend issued; anything else is answered 401, which makes the library renew its token.
// Bodies that are not what the endpoint reads are refused with 400; nothing a client sends is
// pasted into SQL or a path. Tokens and the Authorization field are never logged.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "devserver/DevStore.hpp"
#include "peers/LoopbackHttpServer.hpp"

namespace tarvolin::devserver {

class RestService {
 public:
  using Log = std::function<void(const std::string& line)>;

  RestService(DevStore& store, std::set<std::string> publishKeys, Log log);
  ~RestService() { stop(); }
  RestService(const RestService&) = delete;
  RestService& operator=(const RestService&) = delete;

  /// Serves on 127.0.0.1:port (0: a free port); false when the port cannot be had.
  bool start(int port);
  void stop();
  int port() const { return http_.port(); }

 private:
  DevStore& store_;
  const std::set<std::string> publishKeys_;
  const Log log_;
  peers::LoopbackHttpServer http_;
};

}  // namespace tarvolin::devserver
