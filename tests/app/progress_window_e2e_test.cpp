// File mode's progress window as the real program drives it, with a stand-in "zenity" on
// PATH and a display named: the window comes after about a second, its bar rises, it is
// gone before the result box, and its Cancel ends the program with status 1, no output file
// and no box, also while the program is still waiting for its turn behind another master.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/music_mix.h"
#include "support/process.h"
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
constexpr const char* kCancelsWhenWaiting = "'# En espera: otro m\u00e1ster en curso'*";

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
  // progress dialog was still there.
  void standInZenity(const std::string& cancelAt) const {
    const std::string d = dir_.string();
    std::ofstream(dir_ / "bin" / "zenity")
        << "#!/bin/sh\n"
        << "PATH=/usr/bin:/bin\n"
        << "if [ \"$1\" = --progress ]; then\n"
        << "  trap '' TERM\n"
        << "  printf '%s\\n' \"$@\" > '" << d << "/progress.args'\n"
        << "  touch '" << d << "/progress.open'\n"
        << "  while IFS= read -r line; do\n"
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
  const test::ProcessResult r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "largo-qv7-club.wav"));

  const std::vector<std::string> args = lines(readText(dir_ / "progress.args"));
  EXPECT_EQ(args, (std::vector<std::string>{"--progress", "--title=QV7 Render Engine",
                                            "--text=largo.wav \u00b7 CLUB", "--percentage=0",
                                            "--cancel-label=Cancelar", "--width=420"}));
  // Figures and texts alternate; the figures never fall, and the text carries the figure.
  int last = -1;
  int figures = 0;
  for (const std::string& line : lines(readText(dir_ / "progress.lines"))) {
    if (line.rfind("# ", 0) == 0) {
      EXPECT_EQ(line, "# largo.wav \u00b7 CLUB \u00b7 " + std::to_string(last) + " %");
      continue;
    }
    const int figure = std::stoi(line);
    EXPECT_GT(figure, last);
    EXPECT_LE(figure, 100);
    last = figure;
    ++figures;
  }
  EXPECT_GE(figures, 1);
  EXPECT_EQ(lines(readText(dir_ / "box.args")),
            (std::vector<std::string>{"--info", "window=gone"}));
}

TEST_F(ProgressWindowE2E, CancelWritesNothingShowsNoBoxAndExitsWithOne) {
  standInZenity(kCancelsWhenUnderWay);
  const test::ProcessResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "box.args"));
  // Nothing beside the input, not even a partial or temporary file.
  EXPECT_EQ(namesInFolder(),
            (std::vector<std::string>{"bin", "largo.wav", "progress.args", "progress.lines"}));
}

TEST_F(ProgressWindowE2E, CancelWhileWaitingForTheTurnEndsAtOnceAndTheMasterAheadCarriesOn) {
  standInZenity(kCancelsWhenWaiting);
  // The master ahead holds the turn for as long as the test wants: its input is a named pipe,
  // which it opens once it has the turn and reads until the test has written a WAV into it.
  ASSERT_EQ(::mkfifo((dir_ / "primero.wav").c_str(), 0600), 0);
  auto ahead = test::Process::start({QV7_BINARY, "--file", "primero.wav", "club"}, options(false));
  ASSERT_TRUE(test::eventually([&] { return inLocks(ahead->pid(), false); }, 30s))
      << "the first master did not take the turn";

  auto waiter = test::Process::start({QV7_BINARY, "--file", "largo.wav", "club"}, options(true));
  ASSERT_TRUE(test::eventually([&] { return inLocks(waiter->pid(), true); }, 30s))
      << "the second master did not wait for its turn";
  // The window comes after about a second and says it waits; the stand-in cancels then.
  const auto cancelled = waiter->wait(30s);
  ASSERT_TRUE(cancelled.has_value())
      << "still waiting for the turn after the window was cancelled; its window was fed:\n"
      << readText(dir_ / "progress.lines");
  EXPECT_EQ(cancelled->exitCode, 1);
  EXPECT_EQ(cancelled->err, "");
  const std::vector<std::string> args = lines(readText(dir_ / "progress.args"));
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(args[2], "--text=En espera: otro m\u00e1ster en curso");
  EXPECT_EQ(lines(readText(dir_ / "progress.lines")),
            (std::vector<std::string>{"0", "# En espera: otro m\u00e1ster en curso \u00b7 0 %"}));
  EXPECT_FALSE(fs::exists(dir_ / "box.args"));
  EXPECT_EQ(namesInFolder(), (std::vector<std::string>{"bin", "largo.wav", "primero.wav",
                                                       "progress.args", "progress.lines"}));

  // The master ahead was never disturbed: it still has the turn, and ends as usual.
  EXPECT_TRUE(inLocks(ahead->pid(), false));
  {
    std::ofstream pipe(dir_ / "primero.wav", std::ios::binary);
    const Bytes wav = fixture::makeWAV16(testing::musicMix(3.0));
    pipe.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
  const auto first = ahead->wait(2min);
  ASSERT_TRUE(first.has_value()) << "the first master did not end";
  EXPECT_EQ(first->exitCode, 0) << first->err;
  EXPECT_TRUE(fs::exists(dir_ / "primero-qv7-club.wav"));
  EXPECT_FALSE(fs::exists(dir_ / "largo-qv7-club.wav"));
}

}  // namespace
}  // namespace qv7
