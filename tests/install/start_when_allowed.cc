// For the install test only: the library refuses a start of tracking made before the account's
// settings arrived (they come over the broker link after createUser), so a host that starts
// right after createUser would get no positions. Until the library keeps such a start and
// carries it out once they arrive, the test links the C++ example with this in front of
// Tarvolin::startTracking (ld --wrap, by its mangled name): it repeats the start until tracking
// runs.
#include <tarvolin/Tarvolin.hpp>

#include <chrono>
#include <memory>
#include <thread>

using Options = std::shared_ptr<tarvolin::TarvolinTrackingCustomMethods>;

extern "C" void
__real__ZN8tarvolin8Tarvolin13startTrackingENS_20TarvolinTrackingModeESt10shared_ptrINS_29TarvolinTrackingCustomMethodsEE(
    tarvolin::TarvolinTrackingMode mode, Options options);

extern "C" void
__wrap__ZN8tarvolin8Tarvolin13startTrackingENS_20TarvolinTrackingModeESt10shared_ptrINS_29TarvolinTrackingCustomMethodsEE(
    tarvolin::TarvolinTrackingMode mode, Options options) {
  for (int attempt = 0; attempt < 3000 && !tarvolin::Tarvolin::isLocationTracking(); ++attempt) {
    __real__ZN8tarvolin8Tarvolin13startTrackingENS_20TarvolinTrackingModeESt10shared_ptrINS_29TarvolinTrackingCustomMethodsEE(
        mode, options);
    if (!tarvolin::Tarvolin::isLocationTracking()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}
