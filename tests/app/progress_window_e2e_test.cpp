// File mode's progress window as the real program drives it, with a stand-in "zenity" on
// PATH and a display named: the window comes after about a second, its bar rises, it is
// gone before the result box, and its Cancel ends the program with status 1, no output file
// and no box.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/music_mix.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

namespace fs = std::filesystem;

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

class ProgressWindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    // Long enough that the master outlasts the window's first second on any machine.
    fixture::writeFile(dir_ / "largo.wav", fixture::makeWAV16(testing::musicMix(150.0)));
  }

  // The stand-in: as a progress dialog it records its arguments and every line it is fed,
  // and "presses Cancelar" (exits 1) at the first figure of 1 % or more when asked to;
  // otherwise it reads to the end of its input (a stop signal is ignored, so the end of the
  // input is what ends it) and notes when it has gone. As a box it records whether the
  // progress dialog was still there.
  void standInZenity(bool cancels) const {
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
        << (cancels ? "    case \"$line\" in [1-9]*) rm '" + d + "/progress.open'; exit 1;; esac\n"
                    : "")
        << "  done\n"
        << "  rm '" << d << "/progress.open'\n"
        << "  exit 0\n"
        << "fi\n"
        << "if [ -e '" << d << "/progress.open' ]; then w=open; else w=gone; fi\n"
        << "printf '%s\\n' \"$1\" \"window=$w\" > '" << d << "/box.args'\n"
        << "exit 0\n";
    fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
  }

  test::ProcessResult run() const {
    test::ProcessOptions options;
    options.workingDir = dir_.string();
    options.setEnv = {"DISPLAY=:99", "PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin"};
    options.unsetEnv = {"WAYLAND_DISPLAY"};
    options.timeout = std::chrono::minutes(5);
    return test::runProcess({QV7_BINARY, "--file", "largo.wav", "club"}, options);
  }

  test::ScratchDir scratch_{"qv7-progress-window"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(ProgressWindowE2E, FollowsTheMasterAndIsGoneBeforeTheBox) {
  standInZenity(false);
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
  standInZenity(true);
  const test::ProcessResult r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir_ / "box.args"));
  // Nothing beside the input, not even a partial or temporary file.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"bin", "largo.wav", "progress.args", "progress.lines"}));
}

}  // namespace
}  // namespace qv7
