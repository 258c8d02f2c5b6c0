// File mode's progress window as the real program drives it, with a stand-in "zenity" on
// PATH and a display named: the window comes after about a second, its bar rises, it is
// gone before the result box, and its Cancel ends the program with status 1, no output file
// and no box, also while the program is still waiting for its turn behind another master.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/master_turn.h"
#include "support/eventually.h"
#include "support/music_mix.h"
#include "support/process.h"
#include "support/saved_environment.h"
#include "support/scratch_dir.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Whether process `pid` holds a file lock (waiting == false) or is blocked waiting for one
// (waiting == true), from /proc/locks, where a waiter's line carries "->".
bool inLocks(pid_t pid, bool waiting) {
  std::ifstream in("/proc/locks");
  std::string mark = " ";
  mark += std::to_string(pid);
  mark += ' ';
  for (std::string line; std::getline(in, line);) {
    if (line.find(mark) != std::string::npos && (line.find("->") != std::string::npos) == waiting) {
      return true;
    }
  }
  return false;
}

// Where the stand-in window "presses Cancelar": never, at the first figure of 1 % or more,
// or as soon as it says the program is waiting for its turn (shell case patterns).
constexpr const char* kNeverCancels = "";
constexpr const char* kCancelsWhenUnderWay = "[1-9]*";
constexpr const char* kCancelsWhenWaiting = "'# En espera: '*";

class ProgressWindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    // A runtime folder of the test's own: only these processes take turns here, not other
    // masters of the same user running meanwhile.
    fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace);
    // Long enough that the master outlasts the window's first second on any machine.
    fixture::writeFile(dir_ / "largo.wav", fixture::makeWAV16(testing::musicMix(150.0)));
  }

  // The stand-in: as a progress dialog it records its arguments and every line it is fed,
  // and "presses Cancelar" (exits 1) at the first line that matches `cancelAt`, if any;
  // otherwise it reads to the end of its input (a stop signal is ignored, so the end of the
  // input is what ends it) and notes when it has gone. As a box it records whether the
  // progress dialog was still there. With `pressOnRequest` it also "presses Cancelar" once
  // a file "press" appears, whatever it is fed meanwhile.
  void standInZenity(const std::string& cancelAt, bool pressOnRequest = false) const {
    const std::string d = dir_.string();
    // bash's read gives up after a while when nothing comes (status over 128), so that the
    // request is seen while the program is held still.
    const std::string pressed =
        "    [ -e '" + d + "/press' ] && { rm '" + d + "/progress.open'; exit 1; }\n";
    std::ofstream(dir_ / "bin" / "zenity")
        << "#!/bin/bash\n"
        << "PATH=/usr/bin:/bin\n"
        << "if [ \"$1\" = --progress ]; then\n"
        << "  trap '' TERM\n"
        << "  printf '%s\\n' \"$@\" > '" << d << "/progress.args'\n"
        << "  touch '" << d << "/progress.open'\n"
        << (pressOnRequest ? "  while :; do\n"
                             "    IFS= read -r -t 0.05 line; got=$?\n"
                             "    [ $got -gt 128 ] && { " +
                                 pressed.substr(4, pressed.size() - 5) +
                                 "; continue; }\n"
                                 "    [ $got -ne 0 ] && break\n" +
                                 pressed
                           : "  while IFS= read -r line; do\n")
        << "    printf '%s\\n' \"$line\" >> '" << d << "/progress.lines'\n"
        << (cancelAt.empty() ? ""
                             : "    case \"$line\" in " + cancelAt + ") rm '" + d +
                                   "/progress.open'; exit 1;; esac\n")
        << "  done\n"
        << "  rm '" << d << "/progress.open'\n"
        << "  exit 0\n"
        << "fi\n"
        << "if [ -e '" << d << "/progress.open' ]; then w=open; else w=gone; fi\n"
        << "printf '%s\\n' \"$1\" \"window=$w\" > '" << d << "/box.args'\n"
        << "exit 0\n";
    fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
  }

  // How file mode runs here: in the test's folder, taking turns in the test's own runtime
  // folder, with the stand-in on a desktop or with no desktop at all.
  test::ProcessOptions options(bool desktop) const {
    test::ProcessOptions options;
    options.workingDir = dir_.string();
    options.setEnv = {"XDG_RUNTIME_DIR=" + runtime_.path().string()};
    if (desktop) {
      options.setEnv.push_back("DISPLAY=:99");
      options.setEnv.push_back("PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin");
      options.unsetEnv = {"WAYLAND_DISPLAY"};
    } else {
      options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    }
    options.timeout = std::chrono::minutes(5);
    return options;
  }

  test::ProcessResult run() const {
    return test::runProcess({QV7_BINARY, "--file", "largo.wav", "club"}, options(true));
  }

  // The master with its window on screen however fast the machine: the test holds the turn
  // until the window has opened (after about a second, saying the master waits), then lets
  // the master go.
  test::ProcessResult runWithTheWindowOpen() const {
    const test::SavedEnvironment saved{"XDG_RUNTIME_DIR"};
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    std::optional<MasterTurn> ahead(MasterTurn::take());
    EXPECT_TRUE(ahead->locked());
    auto master = test::Process::start({QV7_BINARY, "--file", "largo.wav", "club"}, options(true));
    EXPECT_TRUE(
        test::eventually([&] { return lines(readText(dir_ / "progress.lines")).size() >= 2; }, 30s))
        << "the window did not open while the master waited";
    ahead.reset();
    std::optional<test::ProcessResult> r = master->wait(std::chrono::minutes(5));
    EXPECT_TRUE(r.has_value()) << "the master did not end";
    return r.value_or(test::ProcessResult{});
  }

  std::vector<std::string> namesInFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::ScratchDir runtime_{"qv7-progress-turns"};
  test::ScratchDir scratch_{"qv7-progress-window"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(ProgressWindowE2E, FollowsTheMasterAndIsGoneBeforeTheBox) {
  standInZenity(kNeverCancels);
  const test::ProcessResult r = runWithTheWindowOpen();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "largo-qv7-club.wav"));

  const std::vector<std::string> args = lines(readText(dir_ / "progress.args"));
  EXPECT_EQ(args, (std::vector<std::string>{
                      "--progress", "--title=QV7 Render Engine",
                      "--text=En espera: largo.wav \u00b7 CLUB (otro m\u00e1ster en curso)",
                      "--percentage=0", "--cancel-label=Cancelar", "--width=420"}));
  // Figures and texts alternate; the figures never fall, and the text carries the figure:
  // first the wait's, then, once the turn has come, the master's own.
  int last = -1;
  int figures = 0;
  bool under = false;
  for (const std::string& line : lines(readText(dir_ / "progress.lines"))) {
    if (line.rfind("# ", 0) == 0) {
      const std::string master = "# largo.wav \u00b7 CLUB \u00b7 " + std::to_string(last) + " %";
      if (line == master) {
        under = true;
      } else {
        EXPECT_FALSE(under) << "the wait's text after the master's";
        EXPECT_EQ(line, "# En espera: largo.wav \u00b7 CLUB (otro m\u00e1ster en curso) \u00b7 " +
                            std::to_string(last) + " %");
      }
      continue;
    }
    const int figure = std::stoi(line);
    EXPECT_GT(figure, last);
    EXPECT_LE(figure, 100);
    last = figure;
    ++figures;
  }
  EXPECT_TRUE(under) << "the window never told of the master under way";
  EXPECT_GE(figures, 2);
  EXPECT_EQ(lines(readText(dir_ / "box.args")),
            (std::vector<std::string>{"--info", "window=gone"}));
}

TEST_F(ProgressWindowE2E, CancelWritesNothingShowsNoBoxAndExitsWithOne) {
  standInZenity(kCancelsWhenUnderWay);
  const test::ProcessResult r = runWithTheWindowOpen();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "box.args"));
  // Nothing beside the input, not even a partial or temporary file.
  EXPECT_EQ(namesInFolder(),
            (std::vector<std::string>{"bin", "largo.wav", "progress.args", "progress.lines"}));
}

TEST_F(ProgressWindowE2E, CancelWhileWaitingForTheTurnEndsAtOnceAndTheMasterAheadCarriesOn) {
  standInZenity(kCancelsWhenWaiting);
  // The master ahead is this test, holding the turn for as long as it wants.
  const test::SavedEnvironment saved{"XDG_RUNTIME_DIR"};
  ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  std::optional<MasterTurn> ahead(MasterTurn::take());
  ASSERT_TRUE(ahead->locked());

  auto waiter = test::Process::start({QV7_BINARY, "--file", "largo.wav", "club"}, options(true));
  ASSERT_TRUE(test::eventually([&] { return inLocks(waiter->pid(), true); }, 30s))
      << "the second master did not wait for its turn";
  // The window comes after about a second and says it waits, naming its own file; the
  // stand-in cancels then.
  const auto cancelled = waiter->wait(30s);
  ASSERT_TRUE(cancelled.has_value())
      << "still waiting for the turn after the window was cancelled; its window was fed:\n"
      << readText(dir_ / "progress.lines");
  EXPECT_EQ(cancelled->exitCode, 1);
  EXPECT_EQ(cancelled->err, "");
  const std::vector<std::string> args = lines(readText(dir_ / "progress.args"));
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[2], "--text=En espera: largo.wav \u00b7 CLUB (otro m\u00e1ster en curso)");
  EXPECT_EQ(lines(readText(dir_ / "progress.lines")),
            (std::vector<std::string>{
                "0", "# En espera: largo.wav \u00b7 CLUB (otro m\u00e1ster en curso) \u00b7 0 %"}));
  EXPECT_FALSE(fs::exists(dir_ / "box.args"));
  EXPECT_EQ(namesInFolder(),
            (std::vector<std::string>{"bin", "largo.wav", "progress.args", "progress.lines"}));

  // The turn ahead was never disturbed, and the cancelled master left no place in the queue:
  // once the turn is free the next master goes ahead at once.
  EXPECT_TRUE(ahead->locked());
  ahead.reset();
  fs::remove(dir_ / "bin" / "zenity");
  const test::ProcessResult next =
      test::runProcess({QV7_BINARY, "--file", "largo.wav", "club"}, options(false));
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_TRUE(fs::exists(dir_ / "largo-qv7-club.wav"));
}

// Once the result is being written, Cancelar can no longer stop the master: a press then is
// ignored, and the box and the exit status tell of the result that is on disk. The program
// is held still while its output file is under way, the window "pressed" meanwhile, and
// the program let go again.
TEST_F(ProgressWindowE2E, ACancelWhileTheResultIsWrittenChangesNothing) {
  const std::string d = dir_.string();
  // The stand-in also "presses Cancelar" once the test asks, whatever it is fed.
  standInZenity(kNeverCancels, true);
  fixture::writeFile(dir_ / "largo-qv7-club.wav", Bytes(1000, 'e'));  // an earlier result
  auto p = test::Process::start({QV7_BINARY, "--file", "largo.wav", "club"}, options(true));
  // The output file, unnamed while it is written, among the program's open files: held
  // still as soon as it has content.
  const auto writing = [&] {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(p->pid()) + "/fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      if (target.rfind(d + "/", 0) == 0 && target.find("(deleted)") != std::string::npos) {
        struct stat st {};
        if (::stat(fd.path().c_str(), &st) == 0 && st.st_size > 0) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(test::eventually(writing, 3min, 1ms)) << "the result was never written";
  p->sendSignal(SIGSTOP);
  ASSERT_TRUE(fs::exists(dir_ / "progress.open")) << "no window to press";
  std::ofstream(dir_ / "press").put('x');
  ASSERT_TRUE(test::eventually([&] { return !fs::exists(dir_ / "progress.open"); }, 30s));
  p->sendSignal(SIGCONT);
  const auto r = p->wait(3min);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exitCode, 0) << r->err;
  EXPECT_EQ(lines(readText(dir_ / "box.args")).at(0), "--info");
  // The whole new result (150 s at 44.1 kHz, 24-bit stereo), not the earlier one.
  EXPECT_EQ(fs::file_size(dir_ / "largo-qv7-club.wav"), 44u + 150u * 44100u * 6u);
}

// A window the desktop cannot show (a display that is not there, as after a re-attached
// terminal session or a broken ssh -X) is no cancel: the master goes on without a window,
// and the box comes on standard error.
TEST_F(ProgressWindowE2E, AWindowThatCannotBeShownIsNoCancel) {
  std::ofstream(dir_ / "bin" / "zenity")
      << "#!/bin/sh\n"
      << "echo \"(zenity:$$): Gtk-WARNING **: 00:00:00.000: cannot open display: $DISPLAY\" >&2\n"
      << "exit 1\n";
  fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
  const test::ProcessResult r = run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.rfind("QV7 Render Engine\n\nMaster CLUB terminado\n\nlargo-qv7-club.wav\n\n", 0),
            0u)
      << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "largo-qv7-club.wav"));
}

// The same with the real zenity and X display ":55", where nothing listens, and with a
// Wayland display that is not there.
TEST_F(ProgressWindowE2E, WithTheRealZenityAStaleDisplayIsNoCancel) {
  if (::access("/usr/bin/zenity", X_OK) != 0) GTEST_SKIP() << "zenity is not installed";
  for (const std::string display : {"DISPLAY=:55", "WAYLAND_DISPLAY=wayland-9"}) {
    SCOPED_TRACE(display);
    fs::remove(dir_ / "largo-qv7-club.wav");
    test::ProcessOptions o = options(false);
    o.setEnv.push_back(display);
    o.setEnv.push_back("XDG_RUNTIME_DIR=" + runtime_.path().string());
    const test::ProcessResult r = test::runProcess({QV7_BINARY, "--file", "largo.wav", "club"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Master CLUB terminado"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "largo-qv7-club.wav"));
  }
}

// The real zenity on a virtual display: its window appears, and Escape (its Cancel) stops
// the master (held waiting for its turn) with nothing written and no box, while a display that
// refuses the window is told apart from it (above).
TEST_F(ProgressWindowE2E, TheRealZenityWindowsCancelStopsTheMaster) {
  for (const char* tool : {"/usr/bin/zenity", "/usr/bin/Xvfb", "/usr/bin/xdotool"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  }
  // A display number nobody uses.
  int number = 150;
  while (number < 200 && (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                          fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))) {
    ++number;
  }
  const std::string display = ":" + std::to_string(number);
  auto server = test::Process::start(
      {"/usr/bin/Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
  ASSERT_TRUE(test::eventually(
      [&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); }, 30s));

  // The test holds the turn, so the master is still waiting (its window up) whenever the
  // key comes, however fast the machine would have mastered the file.
  const test::SavedEnvironment saved{"XDG_RUNTIME_DIR"};
  ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  const MasterTurn ahead = MasterTurn::take();
  ASSERT_TRUE(ahead.locked());

  test::ProcessOptions o = options(false);
  o.setEnv.push_back("DISPLAY=" + display);
  auto p = test::Process::start({QV7_BINARY, "--file", "largo.wav", "club"}, o);
  test::ProcessOptions x;
  x.setEnv = {"DISPLAY=" + display};
  std::string window;
  ASSERT_TRUE(test::eventually(
      [&] {
        const test::ProcessResult found =
            test::runProcess({"/usr/bin/xdotool", "search", "--name", "QV7 Render Engine"}, x);
        window = found.out.substr(0, found.out.find('\n'));
        return found.exitCode == 0 && !window.empty();
      },
      3min, 20ms))
      << "the progress window never appeared";
  test::runProcess({"/usr/bin/xdotool", "windowfocus", "--sync", window}, x);
  test::runProcess({"/usr/bin/xdotool", "key", "Escape"}, x);
  const auto r = p->wait(3min);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exitCode, 1) << r->err;
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(namesInFolder(), (std::vector<std::string>{"bin", "largo.wav"}));
}

}  // namespace
}  // namespace qv7
