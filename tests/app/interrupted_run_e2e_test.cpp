// File mode cut short by the user or the desktop: a signal while the result is being
// written leaves nothing behind beside the input, and a reader of standard error that went
// away does not change the outcome.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/music_mix.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/wav_fixture.h"

extern char** environ;

namespace qv7 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `pid` holds a descriptor on a file in `dir` other than `input`: the result
// being written (under a hidden name, or under none).
bool writingInto(pid_t pid, const fs::path& dir, const fs::path& input) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    char target[4096];
    const std::string link = fds + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, static_cast<std::size_t>(n));
    if (t.rfind(dir.string() + "/", 0) == 0 && t != input.string()) found = true;
  }
  ::closedir(d);
  return found;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program as they would have, after the hidden
// temporary has gone; SIGKILL cannot be caught, but the result has no name until it is
// complete. A run where the signal came after the result was finished does not count and
// is tried again.
TEST(InterruptedRunE2E, ASignalDuringTheWriteLeavesNothingBehind) {
  const test::ScratchDir scratch("qv7-signal");
  const fs::path& dir = scratch.path();
  const fs::path input = dir / "tema.wav";
  // About 5 MB to write: long enough to be caught in the act.
  fixture::writeFile(input, fixture::makeWAV16(testing::musicMix(20.0, 44100)));

  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    bool caught = false;
    for (int attempt = 0; attempt < 8 && !caught; ++attempt) {
      test::ProcessOptions options;
      options.workingDir = dir.string();
      options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
      auto program = test::Process::start({QV7_BINARY, "tema.wav"}, options);
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      bool writing = false;
      while (!writing && std::chrono::steady_clock::now() < deadline) {
        writing = writingInto(program->pid(), dir, input);
        if (!writing) {
          if (program->wait(0ms)) break;  // ended before it was seen writing
          std::this_thread::sleep_for(100us);
        }
      }
      if (writing) program->sendSignal(sig);
      const auto ended = program->wait(60s);
      ASSERT_TRUE(ended);
      const bool finished = fs::exists(dir / "tema-qv7-club.wav");
      if (writing && !finished) {
        caught = true;
        EXPECT_EQ(ended->signal, sig) << ended->err;
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"tema.wav"});
      }
      fs::remove(dir / "tema-qv7-club.wav");
      // Whatever the timing, nothing hidden is left.
      for (const std::string& name : namesIn(dir))
        EXPECT_EQ(name.rfind(".qv7-", 0), std::string::npos) << name;
    }
    EXPECT_TRUE(caught) << "never caught the program while it wrote";
  }
}

// Standard error is a pipe whose reader has gone: writing the box there fails, and the
// exit status still says how the master went (0 written, 1 failed), never 141.
TEST(InterruptedRunE2E, AClosedStandardErrorDoesNotDecideTheExitStatus) {
  const test::ScratchDir scratch("qv7-stderr");
  const fs::path& dir = scratch.path();
  fixture::writeFile(dir / "tema.wav", fixture::makeWAV16(testing::musicMix(0.5, 44100)));
  fixture::writeFile(dir / "roto.wav", Bytes(100, 7));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(v);
  }
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  const struct {
    const char* file;
    int status;
  } cases[] = {{"tema.wav", 0}, {"roto.wav", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);  // nobody will ever read
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    const std::string path = (dir / c.file).string();
    std::string program = QV7_BINARY;
    std::vector<char*> argv = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, QV7_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
  EXPECT_TRUE(fs::exists(dir / "tema-qv7-club.wav"));
}

}  // namespace
}  // namespace qv7
