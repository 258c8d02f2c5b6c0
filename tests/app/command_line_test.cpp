#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv7 {
namespace {

using Kind = Launch::Kind;

Launch files(std::vector<FileJob> jobs) {
  Launch l;
  l.kind = Kind::files;
  l.files = std::move(jobs);
  return l;
}
// A file named with "--file", taken whatever its name.
Launch file(std::string path, std::string key) {
  return files({{std::move(path), std::move(key), true}});
}
// Files dropped on the program, each with club.
Launch dropped(std::vector<std::string> paths) {
  std::vector<FileJob> jobs;
  for (auto& p : paths) jobs.push_back({std::move(p), "club", false});
  return files(std::move(jobs));
}
Launch service(bool background, bool stop) {
  Launch l;
  l.background = background;
  l.stop = stop;
  return l;
}
Launch only(Kind kind) {
  Launch l;
  l.kind = kind;
  return l;
}

std::string show(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

TEST(CommandLine, ChoosesFilesServiceOrAText) {
  const struct {
    std::vector<std::string> args;
    Launch want;
  } cases[] = {
      // Dropped files, kept as typed, in the order given; each is checked for ".wav" later.
      {{"Tema.WAV"}, dropped({"Tema.WAV"})},
      {{"/home/ana/M\u00fasica/tema.wav"}, dropped({"/home/ana/M\u00fasica/tema.wav"})},
      {{"C:\\M\u00fasica\\mix.Wav"}, dropped({"C:\\M\u00fasica\\mix.Wav"})},
      {{".wav"}, dropped({".wav"})},
      {{"tema.mp3"}, dropped({"tema.mp3"})},
      {{"wav"}, dropped({"wav"})},
      {{"a.wav", "b.wav", "c.wav"}, dropped({"a.wav", "b.wav", "c.wav"})},
      {{"b.wav", "a.wav"}, dropped({"b.wav", "a.wav"})},
      {{"song.wav", "loud"}, dropped({"song.wav", "loud"})},
      {{"--", "-take.wav", "--stop"}, dropped({"-take.wav", "--stop"})},
      {{"a.wav", "--", "-b.wav"}, dropped({"a.wav", "-b.wav"})},
      // "--file" and its path; the third argument is the key whatever it looks like.
      {{"--file", "x.wav"}, file("x.wav", "club")},
      {{"--file", "x.mp3"}, file("x.mp3", "club")},
      {{"--file", "x.wav", "stream"}, file("x.wav", "stream")},
      {{"--file", "x.wav", "Loud"}, file("x.wav", "Loud")},
      {{"--file", "x.wav", "--background"}, file("x.wav", "--background")},
      {{"--file", "x.wav", ""}, file("x.wav", "")},
      {{"--file", "--stop"}, file("--stop", "club")},
      // The service: no argument, or its options only, anywhere, repeated, both at once.
      {{}, service(false, false)},
      {{"--background"}, service(true, false)},
      {{"-b"}, service(true, false)},
      {{"--stop"}, service(false, true)},
      {{"--stop", "-b"}, service(true, true)},
      {{"--background", "--stop", "--stop", "-b"}, service(true, true)},
      // Texts to print.
      {{"--help"}, only(Kind::help)},
      {{"-h"}, only(Kind::help)},
      {{"--version"}, only(Kind::version)},
  };
  for (const auto& c : cases) {
    const Launch got = parseCommandLine(c.args);
    EXPECT_EQ(got, c.want) << show(c.args) << " gave kind=" << static_cast<int>(got.kind)
                           << " files=" << got.files.size() << " background=" << got.background
                           << " stop=" << got.stop << " problem=" << got.problem;
  }
}

// A mistyped command line is told, never taken for the service (which would open the
// browser) nor for a master.
TEST(CommandLine, AMistypedCommandLineIsAMisuse) {
  const std::vector<std::string> cases[] = {
      {"--file"},
      {"--file", ""},
      {"--file", "x.wav", "loud", "--background"},
      {"--FILE", "x.wav"},
      {"-file", "x.wav"},
      {"--Background"},
      {"-B"},
      {"--stop=1"},
      {"-x"},
      {"--help", "x.wav"},
      {"--version", "--stop"},
      {"-b", "a.wav"},
      {"a.wav", "--stop"},
      {"a.wav", "-v"},
      {""},
      {"a.wav", ""},
      {"--"},
  };
  for (const auto& args : cases) {
    const Launch got = parseCommandLine(args);
    EXPECT_EQ(got.kind, Kind::misuse) << show(args);
    EXPECT_FALSE(got.problem.empty()) << show(args);
    EXPECT_TRUE(got.files.empty()) << show(args);
  }
  EXPECT_EQ(parseCommandLine(std::vector<std::string>{"-x"}).problem,
            "opci\u00f3n desconocida \u201c-x\u201d");
}

TEST(CommandLine, DroppedFilesMustEndInWav) {
  for (const char* yes : {"a.wav", "A.WAV", "x.Wav", ".wav", "C:\\M\u00fasica\\t.wAV"}) {
    EXPECT_TRUE(endsInWav(yes)) << yes;
  }
  for (const char* no : {"wav", "a.wav ", "a.mp3", "a.wave", "", "a.wa"}) {
    EXPECT_FALSE(endsInWav(no)) << no;
  }
}

}  // namespace
}  // namespace qv7
