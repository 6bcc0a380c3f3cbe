/*
 * For the install test only: the library refuses a start of tracking made before the account's
 * settings arrived (they come over the broker link after createUser), so a host that starts
 * right after createUser would get no positions. Until the library keeps such a start and
 * carries it out once they arrive, the test links the C example with this in front of
 * tarvolin_startTracking (ld --wrap): it repeats the start until tracking runs.
 */
#include <tarvolin/tarvolin.h>

#include <time.h>

void __real_tarvolin_startTracking(int mode, const char* options_json);

void __wrap_tarvolin_startTracking(int mode, const char* options_json) {
  const struct timespec pause = {0, 20 * 1000 * 1000};
  for (int attempt = 0; attempt < 3000 && !tarvolin_isLocationTracking(); ++attempt) {
    __real_tarvolin_startTracking(mode, options_json);
    if (!tarvolin_isLocationTracking()) nanosleep(&pause, NULL);
  }
}
