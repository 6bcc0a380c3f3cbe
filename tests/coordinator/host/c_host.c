/*
 * A host written in plain C. It sets a delegate, initialises the library against the backend
 * named on its command line, creates a user and prints what its handler received:
 *   "user <json>" or "error <code> <message>".
 * Exit status 0 once the handler was called, 1 when it never was.
 */
#include <stdio.h>
#include <string.h>

#include "../../support/CUserOutcome.h"
#include "tarvolin/tarvolin.h"

/* Provided by the test: the network counts as up. */
void tarvolin_c_host_use_test_network(void);

static void on_error(const tarvolin_error* error, void* user_data) {
  (void)user_data;
  printf("onError %s %s\n", error->code, error->message);
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s BASE_URL\n", argv[0]);
    return 2;
  }
  tarvolin_c_host_use_test_network();

  struct user_outcome outcome;
  user_outcome_init(&outcome);

  tarvolin_delegate_callbacks delegate;
  memset(&delegate, 0, sizeof delegate);
  delegate.user_data = &outcome;
  delegate.on_error = on_error;
  tarvolin_setDelegate(&delegate);
  tarvolin_delegate_callbacks stored;
  if (!tarvolin_delegate(&stored) || stored.on_error != on_error || stored.user_data != &outcome) {
    printf("delegate not kept\n");
    return 1;
  }

  tarvolin_initialize("pk_c_host", argv[1], "identity/path", "iot.example", "passphrase", 7);
  tarvolin_createUser("written in C", user_outcome_record, &outcome);

  const int calls = user_outcome_wait(&outcome, NULL);
  tarvolin_setDelegate(NULL);
  return calls == 1 ? 0 : 1;
}
