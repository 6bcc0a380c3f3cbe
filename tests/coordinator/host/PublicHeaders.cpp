// Compiled with the public include folder only: a public header that needs anything of the
// library's inside does not build.
#include "tarvolin/DeliveryMonitor.hpp"
#include "tarvolin/Simulation.hpp"
#include "tarvolin/Tarvolin.hpp"
#include "tarvolin/tarvolin.h"
