// The test process runner that the end-to-end tests stand on: if it mangled arguments,
// lost output or hung, those tests would prove nothing.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>

#include "support/process.h"
#endif

#include <stdexcept>

namespace qv7::test {
namespace {

#ifndef _WIN32

using namespace std::chrono_literals;

// printf repeats its format for each argument, so the brackets show where every argument begins
// and ends, and the empty one still appears as "[]".
TEST(Process, PassesArgumentsAsGivenWithoutAShell) {
  const ProcessResult r = runProcess({"printf", "[%s]", "a b", "$HOME", "*", "", "\u00e1;|"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "[a b][$HOME][*][][\u00e1;|]");
  EXPECT_EQ(r.err, "");
}

TEST(Process, ReportsExitStatusAndBothOutputs) {
  const struct {
    std::vector<std::string> argv;
    int exitCode;
  } cases[] = {{{"true"}, 0}, {{"false"}, 1}, {{"sh", "-c", "exit 7"}, 7}};
  for (const auto& c : cases) EXPECT_EQ(runProcess(c.argv).exitCode, c.exitCode) << c.argv[0];

  // 200000 bytes overfill a usual 64 KiB pipe, so the runner has to drain standard error while the
  // child runs. The extra 4 bytes are "err\n".
  const ProcessResult r =
      runProcess({"sh", "-c", "echo out; echo err >&2; head -c 200000 /dev/zero >&2"});
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err.size(), 4 + 200000u) << "a full pipe must not block the child";
}

TEST(Process, SetsEnvironmentWorkingFolderAndInput) {
  ProcessOptions options;
  options.setEnv = {"QV7_PROBE=uno", "HOME=/nowhere"};
  options.unsetEnv = {"PATH_PROBE_UNUSED", "USER"};
  options.workingDir = "/tmp";
  options.input = "entrada\n";
  // ${USER-unset} prints "unset" only if USER is absent, not merely empty. cat ends at end of
  // input, so the runner must also close the child's input.
  const ProcessResult r =
      runProcess({"sh", "-c", "echo \"$QV7_PROBE $HOME ${USER-unset} $(pwd)\"; cat"}, options);
  EXPECT_EQ(r.out, "uno /nowhere unset /tmp\nentrada\n");
}

// Writing to a pipe nobody reads raises SIGPIPE, which by default would end the test program; 1
// MiB is too much to fit in the pipe unread.
TEST(Process, AChildThatIgnoresItsInputDoesNotHurtTheCaller) {
  ProcessOptions options;
  options.input = std::string(1 << 20, 'x');
  const ProcessResult r = runProcess({"true"}, options);
  EXPECT_EQ(r.exitCode, 0);
}

TEST(Process, KillsAChildThatOutlivesItsTimeLimit) {
  ProcessOptions options;
  options.timeout = 200ms;
  const ProcessResult r = runProcess({"sleep", "30"}, options);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  // A child ended by a signal has no exit status, hence -1.
  EXPECT_EQ(r.exitCode, -1);
}

TEST(Process, WatchesALongRunningChild) {
  // exec puts sleep in the shell's place, so the later SIGTERM reaches the sleeping process itself
  // and leaves no orphan behind.
  auto p = Process::start({"sh", "-c", "echo listo; exec sleep 30"});
  EXPECT_TRUE(p->waitForOut("listo", 10s));
  EXPECT_FALSE(p->waitForOut("nunca", 50ms));
  // Running out of time here gives an empty result and leaves the child running, unlike
  // options.timeout, which kills it.
  EXPECT_FALSE(p->wait(50ms).has_value());
  p->sendSignal(SIGTERM);
  const auto r = p->wait(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_EQ(r->out, "listo\n");
}

// A failed start is an exception, so it can't be mistaken for a program's own exit status.
TEST(Process, RefusesAProgramThatCannotBeStarted) {
  EXPECT_THROW(runProcess({"/nonexistent/qv7-no-such-program"}), std::runtime_error);
}

#else
TEST(Process, Runner) {
  GTEST_SKIP() << "the end-to-end tests' process runner is POSIX code; on Windows the program "
                  "is checked by tests/scenarios/test_windows_*.py";
}
#endif

}  // namespace
}  // namespace qv7::test
