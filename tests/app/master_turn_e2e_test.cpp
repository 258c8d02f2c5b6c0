// Several file-mode processes at once, as Explorer starts them for several selected WAVs:
// each masters in its turn, never two at once, and a process killed while it masters does
// not hold up the next. The folder of the inputs is watched (inotify): a process that has
// its turn opens its input, and its turn ends with its output appearing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/master_turn.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/saved_environment.h"
#include "support/scratch_dir.h"
#include "support/test_signals.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens of files in one folder and names that appear there, in the order they happened.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 ||
        ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      throw std::runtime_error("cannot watch " + folder.string());
    }
  }
  ~FolderWatch() { ::close(fd_); }

  struct Event {
    std::uint32_t mask;
    std::string name;
  };
  // Collects what happened since the last call.
  const std::vector<Event>& events() {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((e->mask & IN_Q_OVERFLOW) != 0) throw std::runtime_error("inotify queue overflow");
        events_.push_back({e->mask, e->len > 0 ? std::string(e->name) : std::string()});
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return events_;
  }
  // Where `name` was first opened, or first appeared whole; -1 when not (yet).
  long firstOpen(const std::string& name) { return first(name, IN_OPEN); }
  long appeared(const std::string& name) { return first(name, IN_MOVED_TO | IN_CLOSE_WRITE); }

 private:
  long first(const std::string& name, std::uint32_t mask) {
    const auto& all = events();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if ((all[i].mask & mask) != 0 && all[i].name == name) return static_cast<long>(i);
    }
    return -1;
  }
  int fd_;
  std::vector<Event> events_;
};

// Whether process `pid` is blocked waiting for a file lock (a "->" line of /proc/locks).
bool waitingForALock(pid_t pid) {
  std::ifstream in("/proc/locks");
  std::string mark = " ";
  mark += std::to_string(pid);
  mark += ' ';
  for (std::string line; std::getline(in, line);) {
    if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
  }
  return false;
}

class MasterTurnE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(music_);
    // A runtime folder of the test's own: only these processes take turns here.
    fs::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
  }

  void put(const std::string& name, double seconds) const {
    fixture::writeFile(music_ / name,
                       fixture::makeWAV16(testing::sineMix(
                           seconds, 44100, {{0.25, 220}, {0.1, 3000}}, {{0.2, 330}, {0.1, 5000}})));
  }

  std::unique_ptr<test::Process> start(const std::string& name) const {
    test::ProcessOptions options;
    options.setEnv = {"XDG_RUNTIME_DIR=" + runtime_.string()};
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    return test::Process::start({QV7_BINARY, "--file", (music_ / name).string(), "club"}, options);
  }

  test::ScratchDir dir_{"qv7-turns"};
  fs::path music_ = dir_.path() / "Música";
  fs::path runtime_ = dir_.path() / "run";
};

TEST_F(MasterTurnE2E, ThreeProcessesAtOnceMasterOneAfterAnother) {
  const std::vector<std::string> names{"uno.wav", "dos.wav", "tres.wav"};
  for (const auto& name : names) put(name, 4.0);
  FolderWatch watch(music_);

  std::vector<std::unique_ptr<test::Process>> processes;
  for (const auto& name : names) processes.push_back(start(name));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto result = processes[i]->wait(3min);
    ASSERT_TRUE(result.has_value()) << names[i] << " did not finish";
    EXPECT_EQ(result->exitCode, 0) << names[i] << ": " << result->err;
  }

  // Each turn, from opening the input to the output appearing, ends before the next begins.
  struct Turn {
    long begin, end;
    std::string name;
  };
  std::vector<Turn> turns;
  for (const auto& name : names) {
    const std::string output = name.substr(0, name.size() - 4) + "-qv7-club.wav";
    turns.push_back({watch.firstOpen(name), watch.appeared(output), name});
    ASSERT_GE(turns.back().begin, 0) << name << " was never opened";
    ASSERT_GT(turns.back().end, turns.back().begin) << output << " did not appear after " << name;
  }
  std::sort(turns.begin(), turns.end(),
            [](const Turn& a, const Turn& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < turns.size(); ++i) {
    EXPECT_LT(turns[i - 1].end, turns[i].begin)
        << turns[i].name << " began before " << turns[i - 1].name << " was done";
  }
}

TEST_F(MasterTurnE2E, AProcessKilledWhileMasteringDoesNotHoldUpTheNext) {
  // Long enough to be still mastering when it is killed, on any machine.
  put("larga.wav", 120.0);
  put("corta.wav", 1.0);
  FolderWatch watch(music_);

  auto holder = start("larga.wav");
  ASSERT_TRUE(test::eventually([&] { return watch.firstOpen("larga.wav") >= 0; }, 30s));
  auto next = start("corta.wav");
  ASSERT_TRUE(test::eventually([&] { return waitingForALock(next->pid()); }, 30s))
      << "the second process did not wait for its turn";
  EXPECT_LT(watch.firstOpen("corta.wav"), 0) << "the second process read its file before its turn";

  holder->sendSignal(SIGKILL);
  const auto killed = holder->wait(30s);
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->signal, SIGKILL) << "the long master ended before it was killed";

  const auto result = next->wait(2min);
  ASSERT_TRUE(result.has_value()) << "the next process is still waiting";
  EXPECT_EQ(result->exitCode, 0) << result->err;
  EXPECT_TRUE(fs::exists(music_ / "corta-qv7-club.wav"));
  EXPECT_FALSE(fs::exists(music_ / "larga-qv7-club.wav"));
}

// Masters that wait take their turns in the order they were started, whatever order the
// system would wake them in: here each is started once the one before it waits, while the
// test itself holds the turn.
TEST_F(MasterTurnE2E, WaitingMastersGoInTheOrderTheyWereStarted) {
  const std::vector<std::string> names{"d.wav", "b.wav", "e.wav", "a.wav", "c.wav"};
  for (const auto& name : names) put(name, 0.5);
  FolderWatch watch(music_);
  const test::SavedEnvironment saved{"XDG_RUNTIME_DIR"};
  ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  std::optional<MasterTurn> held(MasterTurn::take());
  ASSERT_TRUE(held->locked());

  std::vector<std::unique_ptr<test::Process>> processes;
  for (const auto& name : names) {
    processes.push_back(start(name));
    ASSERT_TRUE(test::eventually([&] { return waitingForALock(processes.back()->pid()); }, 30s))
        << name << " did not wait for its turn";
  }
  held.reset();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto result = processes[i]->wait(3min);
    ASSERT_TRUE(result.has_value()) << names[i] << " did not finish";
    EXPECT_EQ(result->exitCode, 0) << names[i] << ": " << result->err;
  }
  for (std::size_t i = 1; i < names.size(); ++i) {
    const std::string before = names[i - 1].substr(0, 1) + "-qv7-club.wav";
    const std::string after = names[i].substr(0, 1) + "-qv7-club.wav";
    EXPECT_LT(watch.appeared(before), watch.appeared(after)) << before << " after " << after;
  }
  // Nothing of the queue is left behind but the lock and the counter.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(runtime_)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"qv7-render-engine-master.lock", "qv7-render-engine-queue"}));
}

}  // namespace
}  // namespace qv7
