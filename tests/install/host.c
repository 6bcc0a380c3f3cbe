/*
 * A host written in plain C, through the library's C interface only: it initialises the library
 * against the development backend named by the deployment file in its sandbox, creates a user
 * and prints what its handler received: "user <json>" or "error <code> <message>".
 * Exit status 0 once the handler was called with a user, 1 otherwise, 2 for a usage error.
 */
#include <tarvolin/tarvolin.h>

#include <pthread.h>
#include <stdio.h>
#include <time.h>

struct outcome {
  pthread_mutex_t mutex;
  pthread_cond_t done;
  int calls;
  int users;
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
  outcome->calls += 1;
  outcome->users += error == NULL && user_json != NULL;
  pthread_cond_signal(&outcome->done);
  pthread_mutex_unlock(&outcome->mutex);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PUBLISHABLE_KEY\n", argv[0]);
    return 2;
  }
  /* A device whose network counts as up whatever this machine's routes say. */
  tarvolin_simulation_useSimulatedDevice();

  struct outcome outcome = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0};
  /* The base URL and the rest come from the sandbox's deployment file. */
  tarvolin_initialize(argv[1], NULL, NULL, NULL, NULL, 0);
  tarvolin_createUser("written in C", on_user, &outcome);

  /* A generous limit: the backend is a real server on loopback. */
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 60;
  pthread_mutex_lock(&outcome.mutex);
  while (outcome.calls == 0) {
    if (pthread_cond_timedwait(&outcome.done, &outcome.mutex, &deadline) != 0) break;
  }
  const int called = outcome.calls;
  const int users = outcome.users;
  pthread_mutex_unlock(&outcome.mutex);
  printf("handler calls %d\n", called);
  return called == 1 && users == 1 ? 0 : 1;
}
