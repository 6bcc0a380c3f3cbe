/*
 * A host written in plain C. It sets a delegate, initialises the library against the backend
 * named on its command line, creates a user and prints what its handler received:
 *   "user <json>" or "error <code> <message>".
 * Exit status 0 once the handler was called, 1 when it never was.
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "tarvolin/tarvolin.h"

/* Provided by the test: the network counts as up. */
void tarvolin_c_host_use_test_network(void);

struct outcome {
  pthread_mutex_t mutex;
  pthread_cond_t done;
  int called;
};

static void on_user(const char* user_json, const tarvolin_error* error, void* user_data) {
  struct outcome* outcome = user_data;
  if (error != NULL) {
    printf("error %s %s\n", error->code, error->message);
  } else {
    printf("user %s\n", user_json != NULL ? user_json : "(none)");
  }
  fflush(stdout);
  pthread_mutex_lock(&outcome->mutex);
  outcome->called += 1;
  pthread_cond_signal(&outcome->done);
  pthread_mutex_unlock(&outcome->mutex);
}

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

  struct outcome outcome;
  pthread_mutex_init(&outcome.mutex, NULL);
  pthread_cond_init(&outcome.done, NULL);
  outcome.called = 0;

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
  tarvolin_createUser("written in C", on_user, &outcome);

  /* A generous limit: the backend is a real server on loopback. */
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  pthread_mutex_lock(&outcome.mutex);
  while (outcome.called == 0) {
    if (pthread_cond_timedwait(&outcome.done, &outcome.mutex, &deadline) != 0) break;
  }
  const int called = outcome.called;
  pthread_mutex_unlock(&outcome.mutex);
  printf("handler calls %d\n", called);
  tarvolin_setDelegate(NULL);
  return called == 1 ? 0 : 1;
}
