/*
 * Starts a program with fork and execve and tracks it by pid until exited, wait or stop reaps it.
 * All argument and environment arrays are built before the fork. The child then only ties its life
 * to the forking thread, opens its three standard streams and execs. Exit status 126 from the
 * child means that preparation or opening a stream failed, and 127 that execve failed.
 */
#include "peers/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/storage/Files.hpp"

extern char** environ;

namespace tarvolin::peers {

namespace {

// Gives the exit code as it is, or 128 plus the signal number, so SIGKILL (9) gives 137.
int statusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string_view nameOf(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string>& arguments,
                         const std::filesystem::path& output, const std::filesystem::path& errors,
                         const std::vector<std::string>& environment) {
  // Refuses while a child still runs, or when there is no program to run.
  if (pid_ > 0 || arguments.empty()) return false;
  // Everything the child needs is made before the fork: after it, only calls that are safe in
  // a child of a threaded process.
  std::vector<std::string> argumentCopies = arguments;
  std::vector<char*> argv;
  for (auto& argument : argumentCopies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Given entries come first. An inherited entry is kept only when no given entry has the same
  // name, so a given PATH=/x drops the inherited PATH.
  std::vector<std::string> entries = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const auto& given : environment) replaced = replaced || nameOf(given) == nameOf(*entry);
    if (!replaced) entries.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string outputPath = output.string();
  const std::string errorsPath = errors.string();

  // The parent's pid is taken before the fork so the child can tell whether it was already
  // reparented.
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (!prepareOwnedChild(parent)) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int err = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  pid_ = child;
  return true;
}

std::optional<int> ChildProcess::exited() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // WNOHANG returns at once while the child runs; the pid is forgotten only once the child is
  // reaped.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = -1;
  return statusOf(status);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  // Retries when the wait is interrupted by a signal.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return statusOf(status);
}

int ChildProcess::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  return wait();
}

bool prepareOwnedChild(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) return false;
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  return true;
}

std::string readWholeFile(const std::filesystem::path& file) {
  return platform::readFile(file).value_or("");
}

}  // namespace tarvolin::peers
