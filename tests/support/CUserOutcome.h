/*
 * What the plain C hosts of the tests share: a user handler that prints what it received
 * ("user <json>" or "error <code> <message>") and counts its calls, and the wait for it.
 * Only the library's C interface is used, so a host built against an installed tree can
 * include it too.
 */
#ifndef TARVOLIN_TESTS_C_USER_OUTCOME_H
#define TARVOLIN_TESTS_C_USER_OUTCOME_H

#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include <tarvolin/tarvolin.h>

struct user_outcome {
  pthread_mutex_t mutex;
  pthread_cond_t done;
  int calls;
  int users; /* calls that brought a user */
};

static inline void user_outcome_init(struct user_outcome* outcome) {
  pthread_mutex_init(&outcome->mutex, NULL);
  pthread_cond_init(&outcome->done, NULL);
  outcome->calls = 0;
  outcome->users = 0;
}

/* A user handler; its user data is a struct user_outcome. */
static inline void user_outcome_record(const char* user_json, const tarvolin_error* error,
                                       void* user_data) {
  struct user_outcome* outcome = user_data;
  if (error != NULL) {
    printf("error %s %s\n", error->code, error->message);
  } else {
    printf("user %s\n", user_json != NULL ? user_json : "(none)");
  }
  fflush(stdout);
  pthread_mutex_lock(&outcome->mutex);
  outcome->calls += 1;
  outcome->users += error == NULL && user_json != NULL;
  pthread_cond_signal(&outcome->done);
  pthread_mutex_unlock(&outcome->mutex);
}

/* Waits up to a minute (the backend is a real server on loopback) for the first call, prints
   the number of calls and answers it; *users (when given) gets the calls that brought a user. */
static inline int user_outcome_wait(struct user_outcome* outcome, int* users) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  pthread_mutex_lock(&outcome->mutex);
  while (outcome->calls == 0) {
    if (pthread_cond_timedwait(&outcome->done, &outcome->mutex, &deadline) != 0) break;
  }
  const int calls = outcome->calls;
  if (users != NULL) *users = outcome->users;
  pthread_mutex_unlock(&outcome->mutex);
  printf("handler calls %d\n", calls);
  return calls;
}

#endif
