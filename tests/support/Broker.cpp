#include "support/Broker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/Inbox.hpp"

// Paho 1.3.12 leaks the copies of a publish that was queued or in flight when the broker went
// away (eclipse-paho/paho.mqtt.c#1474, fixed in later releases); only tests that stop a broker
// reach it. LeakSanitizer reads this list when a test program starts. It costs no coverage:
// Paho keeps every handle in a global list, so a handle never destroyed is not reported anyway.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpaho-mqtt3as.so\n";
}

namespace tarvolin::testing {

namespace {

using namespace std::chrono_literals;

// Runs a program with arguments and waits for it; true when it exited with status 0.
bool runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Broker::Broker(Options options) : options_(std::move(options)) {}

Broker::~Broker() {
  stop();
}

bool Broker::writeConfig() {
  const auto& dir = folder_.path();
  std::string config =
      "per_listener_settings false\n"
      "persistence false\n"
      "log_dest stderr\n"
      "log_type all\n"
      "connection_messages true\n"
      "log_timestamp false\n"
      // Every message goes on to its subscribers as it arrives: none waits in the broker, where
      // a killed broker would lose it after it had acknowledged it to the publisher.
      "max_inflight_messages 65535\n"
      "max_queued_messages 1000000\n";
  config += peers::mosquittoKeepUser();
  if (options_.users.empty()) {
    config += "allow_anonymous true\n";
  } else {
    const auto passwords = (dir / "passwords").string();
    bool first = true;
    for (const auto& [user, password] : options_.users) {
      std::vector<std::string> command = {"mosquitto_passwd", "-b"};
      if (first) command.push_back("-c");
      command.insert(command.end(), {passwords, user, password});
      if (!runProgram(command)) return false;
      first = false;
    }
    ::chmod(passwords.c_str(), 0644);
    config += "allow_anonymous false\npassword_file " + passwords + "\n";
  }
  config += peers::mosquittoListener(tcpPort_, false);
  config += peers::mosquittoListener(wsPort_, true);
  if (options_.tlsCertificateHosts) {
    if (!certificates_) {
      certificates_ = makeTestCertificates(dir, *options_.tlsCertificateHosts);
      if (!certificates_) return false;
    }
    config += peers::mosquittoListener(wssPort_, true);
    config += "certfile " + certificates_->certificateFile + "\n";
    config += "keyfile " + certificates_->keyFile + "\n";
  }
  return writeReadableFile(dir / "mosquitto.conf", config);
}

bool Broker::launch() {
  std::vector<int> ports = {tcpPort_, wsPort_};
  if (options_.tlsCertificateHosts) ports.push_back(wssPort_);
  return process_.start(folder_.path() / "mosquitto.conf", folder_.path() / "mosquitto.log", ports);
}

bool Broker::start() {
  if (process_.running()) return true;
  const bool restart = tcpPort_ != 0;
  for (int tries = 0; tries < 5; ++tries) {
    if (!restart || tries > 0) {
      tcpPort_ = freeLoopbackPort();
      wsPort_ = freeLoopbackPort();
      wssPort_ = freeLoopbackPort();
      if (!restart && (tcpPort_ == wsPort_ || wsPort_ == wssPort_ || tcpPort_ == wssPort_)) {
        continue;
      }
    }
    if (!writeConfig()) return false;
    if (launch()) return true;
    if (restart) return false;  // the same ports are wanted; do not move the broker
  }
  return false;
}

std::string Broker::log() const {
  std::ifstream in(folder_.path() / "mosquitto.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Broker::waitForLog(std::string_view text, int count) const {
  const auto deadline = std::chrono::steady_clock::now() + kPeerWaitLimit;
  for (;;) {
    const std::string current = log();
    int found = 0;
    for (auto at = current.find(text); at != std::string::npos;
         at = current.find(text, at + text.size())) {
      ++found;
    }
    if (found >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::string Broker::wholeLines() const {
  // The broker may be writing the log as it is read: its last line may be cut short.
  std::string text = log();
  text.resize(text.rfind('\n') + 1);  // npos + 1 == 0: no whole line yet
  return text;
}

std::vector<std::string> Broker::received(const std::string& clientId) const {
  std::vector<std::string> operations;
  std::istringstream lines(wholeLines());
  const std::string from = " from " + clientId;
  for (std::string line; std::getline(lines, line);) {
    for (const std::string kind : {"SUBSCRIBE", "UNSUBSCRIBE"}) {
      if (line == "Received " + kind + from) {
        // The topic follows on a line of its own.
        std::string topic;
        if (!std::getline(lines, topic)) break;  // not written yet
        const auto start = topic.find_first_not_of('\t');
        if (start == std::string::npos) break;
        topic.erase(0, start);
        operations.push_back(kind + " " + topic.substr(0, topic.find(" (QoS")));
      }
    }
    if (line.rfind("Received PUBLISH" + from + " (", 0) == 0) {
      const auto open = line.find('\'');
      operations.push_back("PUBLISH " +
                           line.substr(open + 1, line.find('\'', open + 1) - open - 1));
    }
  }
  return operations;
}

std::vector<std::string> Broker::publishQos(const std::string& clientId,
                                            const std::string& topic) const {
  std::vector<std::string> qos;
  std::istringstream lines(wholeLines());
  const std::string from = "Received PUBLISH from " + clientId + " (d0, ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(from, 0) == 0 && line.find("'" + topic + "'") != std::string::npos) {
      qos.push_back(line.substr(from.size(), 2));
    }
  }
  return qos;
}

}  // namespace tarvolin::testing
