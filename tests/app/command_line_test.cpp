#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv7 {
namespace {

Launch file(std::string path, std::string key) { return Launch{std::move(path), std::move(key)}; }
Launch service(bool background, bool stop) { return Launch{"", "", background, stop}; }

std::string show(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

TEST(CommandLine, ChoosesFileOrServiceMode) {
  const struct {
    std::vector<std::string> args;
    Launch want;
  } cases[] = {
      // A dropped file: exactly one argument ending in .wav in any case, kept as typed.
      {{"Tema.WAV"}, file("Tema.WAV", "club")},
      {{"/home/ana/M\u00fasica/tema.wav"}, file("/home/ana/M\u00fasica/tema.wav", "club")},
      {{"C:\\M\u00fasica\\mix.Wav"}, file("C:\\M\u00fasica\\mix.Wav", "club")},
      {{".wav"}, file(".wav", "club")},
      {{".WAV"}, file(".WAV", "club")},
      {{"wav"}, service(false, false)},
      {{"tema.wav "}, service(false, false)},
      {{"tema.mp3"}, service(false, false)},
      {{"tema.wave"}, service(false, false)},
      // Several dropped files: only "--file" selects file mode with more than one argument.
      {{"a.wav", "b.wav"}, service(false, false)},
      {{"-b", "a.wav"}, service(true, false)},
      // "--file" and its path; the third argument is the key whatever it looks like.
      {{"--file", "x.wav"}, file("x.wav", "club")},
      {{"--file", "x.mp3"}, file("x.mp3", "club")},
      {{"--file", "x.wav", "stream"}, file("x.wav", "stream")},
      {{"--file", "x.wav", "Loud"}, file("x.wav", "Loud")},
      {{"--file", "x.wav", "--background"}, file("x.wav", "--background")},
      {{"--file", "x.wav", "--stop"}, file("x.wav", "--stop")},
      {{"--file", "x.wav", ""}, file("x.wav", "")},
      {{"--file", "x.wav", "loud", "--background", "-b"}, file("x.wav", "loud")},
      {{"--file", "--stop"}, file("--stop", "club")},
      // "--file" is matched exactly.
      {{"--FILE", "x.wav"}, service(false, false)},
      {{"-file", "x.wav"}, service(false, false)},
      // "--file" without a usable path is service mode, and the scan sees every argument.
      {{"--file"}, service(false, false)},
      {{"--file", ""}, service(false, false)},
      {{"--file", "", "--background"}, service(true, false)},
      {{"--file", "", "club", "--stop"}, service(false, true)},
      // Service mode flags: anywhere, repeated, both at once; exact and case-sensitive.
      {{}, service(false, false)},
      {{""}, service(false, false)},
      {{"--background"}, service(true, false)},
      {{"-b"}, service(true, false)},
      {{"--stop"}, service(false, true)},
      {{"--stop", "-b"}, service(true, true)},
      {{"x", "--background", "y", "--stop", "--stop", "-b"}, service(true, true)},
      {{"--Background", "-B", "--STOP", "--stop=1", "-background"}, service(false, false)},
      {{"--file", "--background"}, file("--background", "club")},
  };
  for (const auto& c : cases) {
    const Launch got = parseCommandLine(c.args);
    EXPECT_EQ(got, c.want) << show(c.args) << " gave path=[" << got.path << "] key=["
                           << got.presetKey << "] background=" << got.background
                           << " stop=" << got.stop;
    EXPECT_EQ(got.fileMode(), !c.want.path.empty()) << show(c.args);
  }
}

}  // namespace
}  // namespace qv7
