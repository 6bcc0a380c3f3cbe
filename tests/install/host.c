/*
 * A host written in plain C, through the library's C interface only: it initialises the library
 * against the development backend named by the deployment file in its sandbox, creates a user
 * and prints what its handler received: "user <json>" or "error <code> <message>".
 * Exit status 0 once the handler was called with a user, 1 otherwise, 2 for a usage error.
 */
#include <tarvolin/tarvolin.h>

#include <stdio.h>

#include "../support/CUserOutcome.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PUBLISHABLE_KEY\n", argv[0]);
    return 2;
  }
  /* A device whose network counts as up whatever this machine's routes say. */
  tarvolin_simulation_useSimulatedDevice();

  struct user_outcome outcome;
  user_outcome_init(&outcome);
  /* The base URL and the rest come from the sandbox's deployment file. */
  tarvolin_initialize(argv[1], NULL, NULL, NULL, NULL, 0);
  tarvolin_createUser("written in C", user_outcome_record, &outcome);

  int users = 0;
  const int calls = user_outcome_wait(&outcome, &users);
  return calls == 1 && users == 1 ? 0 : 1;
}
