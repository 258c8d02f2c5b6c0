#include "app/command_line.h"

#include <string_view>

#include "mastering/presets.h"

namespace qv7 {
namespace {

constexpr std::string_view fileOption = "--file";
constexpr std::string_view dropSuffix = ".wav";

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A dropped file counts when its name, lower-cased, ends in ".wav". No character outside
// ASCII lower-cases to '.', 'w', 'a' or 'v', so comparing the last four bytes ASCII-wise
// decides exactly what a full Unicode lower-casing would.
bool endsInWav(std::string_view arg) {
  if (arg.size() < dropSuffix.size()) return false;
  const std::string_view tail = arg.substr(arg.size() - dropSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (asciiLower(tail[i]) != dropSuffix[i]) return false;
  }
  return true;
}

}  // namespace

Launch parseCommandLine(std::span<const std::string> args) {
  Launch launch;
  if (args.size() >= 2 && args[0] == fileOption) {
    launch.path = args[1];
    launch.presetKey = args.size() >= 3 ? args[2] : std::string(defaultPresetKey);
  } else if (args.size() == 1 && endsInWav(args[0])) {
    launch.path = args[0];
    launch.presetKey = std::string(defaultPresetKey);
  }
  if (launch.fileMode()) return launch;

  // "--file" with an empty path lands here too: it is service mode.
  launch = Launch{};
  for (const std::string& arg : args) {
    if (arg == "--background" || arg == "-b") launch.background = true;
    if (arg == "--stop") launch.stop = true;
  }
  return launch;
}

}  // namespace qv7
