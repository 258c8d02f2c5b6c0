// Placeholder until the local HTTP service lands.
#include "app/service_mode.h"

#include <cstdio>

namespace qv7 {

void serviceMode(bool /*background*/, bool /*stop*/) {
  std::puts("QV7 Render Engine: service mode is not built yet");
}

}  // namespace qv7
