/*
 * A host of the Tarvolin library written in C, small enough to copy: it initialises the library
 * with the development backend's deployment file, creates a user, starts tracking, follows its
 * own positions, prints each one the library hands it, and ends.
 *
 * Linux has no positioning hardware, so this host plays the device: it switches the library to
 * a simulated device and replays a recorded track on it (a GPX or CSV file).
 *
 *   tarvolin-devserver --deployment "$TARVOLIN_HOME/deployment.json" &
 *   tarvolin-host-example-c path/to/track.gpx
 */
#include <tarvolin/tarvolin.h>

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#define POSITIONS 5 /* printed before the host ends */
#define PATIENCE 60 /* seconds */

/* What the library's threads tell the host. Static: they may call in until the process ends. */
static struct {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  int user_answered;
  char user_id[128];
  int positions;
} host = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, "", 0};

static void did_update_location(const char* location_json, void* user_data) {
  (void)user_data;
  printf("didUpdateLocation %s\n", location_json);
  fflush(stdout);
  pthread_mutex_lock(&host.mutex);
  host.positions += 1;
  pthread_cond_broadcast(&host.changed);
  pthread_mutex_unlock(&host.mutex);
}

static void on_error(const tarvolin_error* error, void* user_data) {
  (void)user_data;
  fprintf(stderr, "onError %s %s\n", error->code, error->message);
}

/* The user arrives as JSON text: printed, and its "userId" kept to follow the own positions. */
static void user_created(const char* user_json, const tarvolin_error* error, void* user_data) {
  (void)user_data;
  const char* key = "\"userId\":\"";
  const char* id = user_json != NULL ? strstr(user_json, key) : NULL;
  if (error != NULL) fprintf(stderr, "createUser: %s %s\n", error->code, error->message);
  if (user_json != NULL) printf("user %s\n", user_json);
  pthread_mutex_lock(&host.mutex);
  if (id != NULL) {
    id += strlen(key);
    const size_t length = strcspn(id, "\"");
    if (length < sizeof host.user_id) memcpy(host.user_id, id, length);
  }
  host.user_answered = 1;
  pthread_cond_broadcast(&host.changed);
  pthread_mutex_unlock(&host.mutex);
}

/* Waits until the user was answered (want_positions 0) or that many positions arrived; 0 when
   that did not happen within PATIENCE seconds. */
static int wait_for(int want_positions) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += PATIENCE;
  int done = 0;
  pthread_mutex_lock(&host.mutex);
  for (;;) {
    done = want_positions > 0 ? host.positions >= want_positions : host.user_answered;
    if (done || pthread_cond_timedwait(&host.changed, &host.mutex, &deadline) != 0) break;
  }
  pthread_mutex_unlock(&host.mutex);
  return done;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s TRACK_FILE\n", argv[0]);
    return 2;
  }
  /* Before any other call: location access granted, and a network that is up. */
  tarvolin_simulation_useSimulatedDevice();

  tarvolin_delegate_callbacks delegate;
  memset(&delegate, 0, sizeof delegate);
  delegate.did_update_location = did_update_location;
  delegate.on_error = on_error;
  tarvolin_setDelegate(&delegate);

  /* The base URL and the messaging settings come from deployment.json in the sandbox
     (TARVOLIN_HOME); "pk_dev_local" is the development backend's publishable key. */
  tarvolin_initialize("pk_dev_local", NULL, NULL, NULL, NULL, 0);
  tarvolin_createUser("my first host", user_created, NULL);
  if (!wait_for(0) || host.user_id[0] == '\0') return 1;

  /* Each position is published to the backend, and kept on the device while offline. */
  tarvolin_publishSave(NULL);
  tarvolin_startTracking(TARVOLIN_MODE_ACTIVE, NULL);
  /* Following its own positions is what makes the library call did_update_location. */
  tarvolin_subscribe(TARVOLIN_SUBSCRIBE_LOCATIONS, host.user_id);

  /* The device moves: the track's fixes, 20 times faster than recorded. */
  char error[256];
  if (tarvolin_simulation_replayTrack(argv[1], 20.0, NULL, NULL, error, sizeof error) == 0) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  /* Returning from main ends the library's work as well. */
  return wait_for(POSITIONS) ? 0 : 1;
}
