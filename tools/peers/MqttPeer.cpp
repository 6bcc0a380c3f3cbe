/*
 * Implements MqttPeer with a State shared by the caller's thread and one reader thread. connect()
 * opens the socket, starts the reader, sends CONNECT and waits for the CONNACK before it
 * subscribes the filters already taken. The reader then parses packets, records the ids
 * acknowledged that waitAnswered() waits on, and hands each PUBLISH to the handlers whose filters
 * match. When reconnect is set and a connection the broker had admitted is lost, the reader
 * connects again after growing pauses, sends CONNECT and subscribes every filter again, then marks
 * the client up once every SUBACK has returned.
 */
#include "peers/MqttPeer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "peers/Loopback.hpp"
#include "peers/MqttWire.hpp"

namespace tarvolin::peers {

namespace {
// The largest packet MQTT can carry.
constexpr std::size_t kLargestPacket = 5 + 268'435'455;
// The longest pause between two attempts to connect again.
constexpr std::chrono::milliseconds kLongestPause{1000};

// The body holds the packet id, one filter and the QoS asked for. 0x82 is SUBSCRIBE with the flag
// bits 0010 that MQTT requires.
std::string subscribePacket(std::uint16_t id, const std::string& filter, int qos) {
  std::string body;
  putMqttId(body, id);
  putMqttString(body, filter);
  body += static_cast<char>(qos);
  return mqttPacket(0x82, body);
}
}  // namespace

struct MqttPeer::State {
  struct Subscription {
    Handler handler;
    int qos = 0;
  };

  int port = 0;
  std::string clientId;
  Options options;
  std::thread reader;
  std::mutex writeMutex;  // the writes, and `fd` for them; taken after `mutex` where both are
  std::mutex mutex;       // what follows
  std::condition_variable changed;
  int fd = -1;  // changed by the reader thread only, under both mutexes
  std::map<std::string, Subscription> filters;
  std::set<std::uint16_t> answered;  // packet ids the broker acknowledged
  std::optional<int> connackCode;
  bool closed = false;
  bool admitted = false;                  // a connection was accepted once
  bool up = false;                        // connected, every filter subscribed
  bool again = false;                     // a connection made again, not up yet
  std::set<std::uint16_t> resubscribing;  // its SUBSCRIBEs not acknowledged yet
  bool stopping = false;
  std::chrono::milliseconds pause{0};  // before the next attempt to connect again
  std::uint16_t nextId = 1;

  // Only a whole packet counts as sent. MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
  bool send(const std::string& bytes) {
    std::lock_guard lock(writeMutex);
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  bool sendConnect() {
    const bool credentials = !options.userName.empty();
    std::string body;
    putMqttString(body, "MQTT");
    body += '\x04';  // protocol level 3.1.1
    // 0xc0 sets the user name and password flags, and 0x02 asks for a clean session. For example,
    // credentials without keepSession give 0xc2.
    body += static_cast<char>((credentials ? 0xc0 : 0) | (options.keepSession ? 0 : 0x02));
    body += std::string(2, '\0');  // no keep-alive
    putMqttString(body, clientId);
    if (credentials) {
      putMqttString(body, options.userName);
      putMqttString(body, options.password);
    }
    return send(mqttPacket(0x10, body));
  }

  // The packet id of the publish sent, or none when it could not be sent.
  std::optional<std::uint16_t> sendPublish(const std::string& topic, const std::string& payload,
                                           int qos) {
    // An id is taken even for QoS 0, where none goes into the packet.
    const std::uint16_t id = takeId();
    std::string body;
    putMqttString(body, topic);
    if (qos > 0) putMqttId(body, id);
    body += payload;
    // Any qos above 0 sets the QoS 1 bits (0x32).
    if (!send(mqttPacket(static_cast<std::uint8_t>(0x30 | (qos > 0 ? 2 : 0)), body))) {
      return std::nullopt;
    }
    return id;
  }

  // The caller holds mutex. Ids run from 1 to 65535 and skip 0, which MQTT does not allow: after
  // 65535, nextId wraps to 0 and is set to 1.
  std::uint16_t takeIdLocked() {
    const std::uint16_t id = nextId++;
    if (nextId == 0) nextId = 1;
    return id;
  }

  std::uint16_t takeId() {
    std::lock_guard lock(mutex);
    return takeIdLocked();
  }

  // True only when the broker acknowledged the id; a closed connection or kPeerWaitLimit ends the
  // wait with false.
  bool waitAnswered(std::uint16_t id) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPeerWaitLimit, [&] {
      return closed || answered.count(id) > 0;
    }) && answered.count(id) > 0;
  }

  // The reader thread: reads each connection until it ends, and connects again when asked to.
  void run() {
    for (;;) {
      read();
      {
        std::lock_guard lock(mutex);
        // closed wakes waiters in connect() and waitAnswered() so they give up. It connects again
        // only when asked to, only after an admitted connection, and never while stopping.
        closed = true;
        up = false;
        changed.notify_all();
        if (!options.reconnect || !admitted || stopping) return;
      }
      if (!connectAgain()) return;
    }
  }

  void read() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      // recv returning 0 or an error ends this connection.
      const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      MqttPacket packet;
      MqttRead result;
      while ((result = takeMqttPacket(buffer, packet, kLargestPacket)) == MqttRead::Packet) {
        handle(packet);
      }
      // Any result but NeedMore ends the connection as a lost one.
      if (result != MqttRead::NeedMore) break;
    }
  }

  // A new connection with its CONNECT sent; false once the client goes.
  bool connectAgain() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // The wait ends early when the destructor sets stopping. The pause runs 0, 50, 100, 200,
        // 400, 800 ms, then stays at 1000.
        if (changed.wait_for(lock, pause, [&] { return stopping; })) return false;
        pause = std::min(pause == pause.zero() ? std::chrono::milliseconds(50) : pause * 2,
                         kLongestPause);
      }
      const int next = connectLoopback(port);
      // A failed attempt loops back to the next, longer pause.
      if (next < 0) continue;
      {
        std::lock_guard lock(mutex);
        // Both locks, mutex first, since fd changes only under both. The old socket is closed only
        // here.
        std::lock_guard write(writeMutex);
        if (stopping) {
          ::close(next);
          return false;
        }
        ::close(fd);
        fd = next;
        closed = false;
        connackCode.reset();
        // The coming CONNACK then leads to subscribing again, not straight to up.
        again = true;
      }
      // A CONNECT that cannot be sent ends this connection at once: the next attempt follows.
      sendConnect();
      return true;
    }
  }

  // After a CONNACK that accepted a connection made again: every filter subscribed again.
  void subscribeAgain() {
    std::vector<std::string> packets;
    bool nothingToDo = false;
    {
      std::lock_guard lock(mutex);
      resubscribing.clear();
      for (const auto& [filter, subscription] : filters) {
        const std::uint16_t id = takeIdLocked();
        resubscribing.insert(id);
        packets.push_back(subscribePacket(id, filter, subscription.qos));
      }
      nothingToDo = resubscribing.empty();
    }
    // Packets are built under mutex but sent after it is released, so a blocking send does not
    // hold it.
    for (const auto& packet : packets) send(packet);
    // With no filters no SUBACK will come, so it is up at once.
    if (nothingToDo) becameUp();
  }

  void becameUp() {
    {
      std::lock_guard lock(mutex);
      again = false;
      up = true;
      pause = pause.zero();
      changed.notify_all();
    }
    // Runs without the mutex, so the callback may call publishAsync, which takes it.
    if (options.reconnected) options.reconnected();
  }

  void handle(const MqttPacket& packet) {
    const std::string& body = packet.body;
    switch (packet.type()) {
      case MqttType::Connack:
        if (body.size() >= 2) {
          bool madeAgain = false;
          {
            std::lock_guard lock(mutex);
            // The return code is the second byte; 0 accepts. A first connection is up at once, and
            // one made again only after subscribing again.
            connackCode = static_cast<std::uint8_t>(body[1]);
            if (connackCode == 0) {
              admitted = true;
              madeAgain = again;
              up = !again;
            }
            changed.notify_all();
          }
          if (madeAgain) subscribeAgain();
        }
        break;
      case MqttType::Puback:
      case MqttType::Suback:
        if (body.size() >= 2) {
          bool resubscribed = false;
          {
            std::lock_guard lock(mutex);
            // PUBACK and SUBACK both begin with the packet id. Removing the last id still waited
            // for makes the client up.
            const std::uint16_t id = mqttId(body, 0);
            answered.insert(id);
            resubscribed = resubscribing.erase(id) > 0 && resubscribing.empty();
            changed.notify_all();
          }
          if (resubscribed) becameUp();
        }
        break;
      case MqttType::Publish: {
        if (body.size() < 2) return;
        const std::size_t topicLength = mqttId(body, 0);
        const int qos = (packet.header >> 1) & 3;
        std::size_t at = 2 + topicLength;
        // For example, topic "a/b" at QoS 1 gives at = 5: the id is in bytes 5 and 6, and the
        // payload starts at 7.
        if (body.size() < at + (qos ? 2 : 0)) return;
        const std::string topic = body.substr(2, topicLength);
        if (qos) {
          std::string ack;
          putMqttId(ack, mqttId(body, at));
          // PUBACK (0x40) echoes the id before any handler runs.
          send(mqttPacket(0x40, ack));
          at += 2;
        }
        const std::string payload = body.substr(at);
        // Handlers run on a copy with the mutex released, so a handler that calls publishAsync
        // does not deadlock.
        std::map<std::string, Subscription> current;
        {
          std::lock_guard lock(mutex);
          current = filters;
        }
        for (const auto& [filter, subscription] : current) {
          if (mqttTopicMatches(filter, topic)) subscription.handler(topic, payload);
        }
        break;
      }
      default:
        break;
    }
  }
};

MqttPeer::MqttPeer(int tcpPort, std::string clientId, Options options)
    : state_(std::make_unique<State>()) {
  state_->port = tcpPort;
  state_->clientId = std::move(clientId);
  state_->options = std::move(options);
}

// stopping wakes a pending pause in connectAgain, and the shutdown wakes recv in read(). fd is
// read under writeMutex, since the reader swaps it under both locks.
MqttPeer::~MqttPeer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    std::lock_guard write(state_->writeMutex);
    if (state_->fd >= 0) ::shutdown(state_->fd, SHUT_RDWR);
  }
  if (state_->reader.joinable()) state_->reader.join();
  // After the join nothing else uses fd.
  if (state_->fd >= 0) ::close(state_->fd);
}

bool MqttPeer::connect() {
  const int fd = connectLoopback(state_->port);
  if (fd < 0) return false;
  {
    std::lock_guard lock(state_->mutex);
    std::lock_guard write(state_->writeMutex);
    state_->fd = fd;
  }
  // The reader starts before CONNECT is sent, so that it reads the CONNACK.
  state_->reader = std::thread([state = state_.get()] { state->run(); });
  if (!state_->sendConnect()) return false;
  std::map<std::string, State::Subscription> filters;
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, kPeerWaitLimit,
                             [&] { return state_->closed || state_->connackCode.has_value(); });
    // An empty connackCode also compares unequal to 0, so a timeout or a closed connection returns
    // false.
    if (state_->connackCode != 0) return false;
    filters = state_->filters;
  }
  // The filters subscribed before: their handlers were in place for what a kept session had
  // waiting, which the broker sends right after its CONNACK.
  for (const auto& [filter, subscription] : filters) {
    const std::uint16_t id = state_->takeId();
    if (!state_->send(subscribePacket(id, filter, subscription.qos)) || !state_->waitAnswered(id)) {
      return false;
    }
  }
  return true;
}

bool MqttPeer::subscribe(const std::string& filter, int qos, Handler handler) {
  {
    std::lock_guard lock(state_->mutex);
    state_->filters[filter] = {std::move(handler), qos};
    // Before connect(), fd is -1 and the filter is only stored.
    if (state_->fd < 0) return true;  // connect() subscribes it
  }
  const std::uint16_t id = state_->takeId();
  return state_->send(subscribePacket(id, filter, qos)) && state_->waitAnswered(id);
}

bool MqttPeer::publish(const std::string& topic, const std::string& payload, int qos) {
  const auto id = state_->sendPublish(topic, payload, qos);
  // QoS 0 counts as done once it is sent.
  return id && (qos == 0 || state_->waitAnswered(*id));
}

bool MqttPeer::publishAsync(const std::string& topic, const std::string& payload, int qos) {
  return state_->sendPublish(topic, payload, qos).has_value();
}

bool MqttPeer::waitUntilUp(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // Waits on the same condition variable that becameUp() and the CONNACK handling notify.
  return state_->changed.wait_for(lock, limit, [&] { return state_->up; });
}

}  // namespace tarvolin::peers
