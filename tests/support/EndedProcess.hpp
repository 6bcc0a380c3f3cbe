// The id of a process that has already ended, as a write cut short by a kill leaves in the
// names of its temporary files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace tarvolin::testing {

inline pid_t endedProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace tarvolin::testing
