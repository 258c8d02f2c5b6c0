#include "base/usable_cores.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#endif

#include <thread>

namespace qv7 {
namespace {

TEST(UsableCores, AtLeastOneAndNoMoreThanTheMachineHas) {
  EXPECT_GE(usableCores(), 1u);
  if (std::thread::hardware_concurrency() > 0) {
    EXPECT_LE(usableCores(), std::thread::hardware_concurrency());
  }
}

#ifndef _WIN32
// A process held to fewer processors (taskset, a container's CPU set) counts only those:
// the work it hands out at once must not outnumber them.
TEST(UsableCores, FollowTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  int first = -1;
  for (int c = 0; c < CPU_SETSIZE && first < 0; ++c) {
    if (CPU_ISSET(c, &before)) first = c;
  }
  ASSERT_GE(first, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned held = usableCores();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&before)));
}
#endif

}  // namespace
}  // namespace qv7
