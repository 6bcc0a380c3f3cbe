/*
 * A host written in plain C. On a simulated device it sets a delegate, initialises the library
 * against the backend named on its command line and creates a user; then it asks for the current
 * location, answered by the track file named on its command line, and starts a trip, answered at
 * a fix it feeds itself. It prints what its handlers received, one line each:
 *   "user <json>", "location <json>", "trip <message>" or "error <code> <message>";
 * and what the feeding calls answered: "replay <fixes>" or "replay refused <reason>", "fix fed"
 * or "fix refused <reason>".
 * Exit status 0 once every handler was called once, 1 when one never was.
 */
#include <stdio.h>
#include <string.h>

#include "../../support/CUserOutcome.h"
#include "tarvolin/tarvolin.h"

static void on_error(const tarvolin_error* error, void* user_data) {
  (void)user_data;
  printf("onError %s %s\n", error->code, error->message);
  fflush(stdout);
}

/* An answer a handler prints under its label ("location", "trip"); counted for the wait, which
   it shares with the user handler's. */
struct answer {
  struct user_outcome outcome;
  const char* label;
};

static void answered(const char* text, const tarvolin_error* error, void* user_data) {
  struct answer* answer = user_data;
  if (error != NULL) {
    printf("error %s %s\n", error->code, error->message);
  } else {
    printf("%s %s\n", answer->label, text != NULL ? text : "(none)");
  }
  fflush(stdout);
  pthread_mutex_lock(&answer->outcome.mutex);
  answer->outcome.calls += 1;
  pthread_cond_signal(&answer->outcome.done);
  pthread_mutex_unlock(&answer->outcome.mutex);
}

/* The feeding calls refuse bad arguments with a reason; printed for the test to check. */
static void refusals(const char* track) {
  char why[160];
  if (tarvolin_simulation_replayTrack(track, 0.0, NULL, NULL, why, sizeof why) == 0) {
    printf("replay refused %s\n", why);
  }
  if (!tarvolin_simulation_feedFix("{\"latitude\":95,\"longitude\":13.4}", why, sizeof why)) {
    printf("fix refused %s\n", why);
  }
  if (!tarvolin_simulation_feedFix("{\"latitude\":\"52.5\",\"longitude\":13.4}", why, sizeof why)) {
    printf("fix refused %s\n", why);
  }
  if (!tarvolin_simulation_feedFix("[52.5, 13.4]", why, sizeof why)) {
    printf("fix refused %s\n", why);
  }
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s BASE_URL TRACK_FILE\n", argv[0]);
    return 2;
  }
  /* Location access granted, and a network that counts as up whatever the machine's routes
     say. */
  tarvolin_simulation_useSimulatedDevice();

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
  int calls = user_outcome_wait(&outcome, NULL);

  refusals(argv[2]);

  /* The current location, from the replayed track. */
  struct answer located = {.label = "location"};
  user_outcome_init(&located.outcome);
  tarvolin_getCurrentLocation(25, answered, &located);
  char why[160];
  const size_t fixes = tarvolin_simulation_replayTrack(argv[2], 20.0, NULL, NULL, why, sizeof why);
  if (fixes > 0) {
    printf("replay %zu\n", fixes);
  } else {
    printf("replay refused %s\n", why);
  }
  calls += user_outcome_wait(&located.outcome, NULL);
  tarvolin_simulation_stopReplay();

  /* A trip action, at a fix fed on its own. */
  struct answer started = {.label = "trip"};
  user_outcome_init(&started.outcome);
  tarvolin_startTrip("T1", "written in C", answered, &started);
  if (tarvolin_simulation_feedFix("{\"latitude\":52.5200,\"longitude\":13.4050,\"altitude\":34}",
                                  why, sizeof why)) {
    printf("fix fed\n");
  } else {
    printf("fix refused %s\n", why);
  }
  calls += user_outcome_wait(&started.outcome, NULL);

  tarvolin_setDelegate(NULL);
  return calls == 3 ? 0 : 1;
}
