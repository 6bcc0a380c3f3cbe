// The one thing the C host cannot set through the library's interface: a network that counts as
// up whatever the machine's routes say. Everything else it uses is the library's own.
#include "support/FakeReachability.hpp"

extern "C" void tarvolin_c_host_use_test_network(void) {
  tarvolin::testing::installFakeReachability();
}
