/*
 * Forks a mosquitto broker with its output in a log file, then polls until it exits or until every
 * listed port accepts connections. pid_ is the only state: start() sets it, and signalAndWait() or
 * wait() reset it to -1 once they reap the child. pause() and resume() send SIGSTOP and SIGCONT
 * and wait for the change to show. The helpers build config lines for listeners on 127.0.0.1.
 */
#include "peers/MosquittoProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "peers/ChildProcess.hpp"
#include "peers/Loopback.hpp"

namespace tarvolin::peers {

using namespace std::chrono_literals;

std::string mosquittoListener(int port, bool websockets) {
  std::string text = "listener " + std::to_string(port) + " 127.0.0.1\n";
  // Without it a websockets listener binds every address, not just 127.0.0.1.
  text += "socket_domain ipv4\n";
  if (websockets) text += "protocol websockets\n";
  return text;
}

std::string mosquittoKeepUser() {
  return ::geteuid() == 0 ? "user root\n" : "";
}

bool MosquittoProcess::start(const std::filesystem::path& config,
                             const std::filesystem::path& logFile, const std::vector<int>& ports,
                             const std::string& program) {
  if (pid_ > 0) return true;
  // The paths become strings before fork, so the child only reads buffers made in the parent.
  const std::string configText = config.string();
  const std::string logText = logFile.string();
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (!prepareOwnedChild(parent)) ::_exit(1);
    const int log = ::open(logText.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    // Debian installs the broker in /usr/sbin, which an ordinary user's PATH may lack.
    for (const char* name : {program.c_str(), "mosquitto", "/usr/sbin/mosquitto"}) {
      // An empty program name is skipped. execlp returns only when it fails, so the next name is
      // tried, and 127 follows when none runs.
      if (*name) ::execlp(name, name, "-c", configText.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  pid_ = child;
  const auto deadline = std::chrono::steady_clock::now() + kPeerWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG reaps a child that already exited without blocking, so pid_ can be dropped.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // gone early: a port was taken meanwhile
      pid_ = -1;
      return false;
    }
    bool ready = true;
    // Every port must accept; with no ports it is ready at the first check.
    for (int port : ports) ready = ready && acceptsConnections(port);
    if (ready) return true;
    std::this_thread::sleep_for(5ms);
  }
  // Not ready in time: killed and reaped.
  signalAndWait(SIGKILL);
  return false;
}

void MosquittoProcess::signalAndWait(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  ::kill(pid_, SIGCONT);  // a paused broker acts on the signal only once it runs again
  int status = 0;
  // Retried on EINTR until the child is reaped, so no zombie is left.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void MosquittoProcess::stop() {
  signalAndWait(SIGTERM);
}

int MosquittoProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

void MosquittoProcess::kill() {
  signalAndWait(SIGKILL);
}

bool MosquittoProcess::pause() {
  int status = 0;
  // WUNTRACED makes waitpid report the stop, so true means the broker really is frozen.
  return pid_ > 0 && ::kill(pid_, SIGSTOP) == 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ &&
         WIFSTOPPED(status);
}

bool MosquittoProcess::resume() {
  int status = 0;
  // WCONTINUED likewise confirms it runs again.
  return pid_ > 0 && ::kill(pid_, SIGCONT) == 0 && ::waitpid(pid_, &status, WCONTINUED) == pid_ &&
         WIFCONTINUED(status);
}

}  // namespace tarvolin::peers
