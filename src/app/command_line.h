// What the command line asks for: master one file, or run the local service.
#pragma once

#include <span>
#include <string>

namespace qv7 {

struct Launch {
  // File mode when `path` is not empty; `presetKey` is then passed on as given.
  std::string path;
  std::string presetKey;
  // Service mode only: "--background"/"-b" and "--stop" anywhere among the arguments.
  bool background = false;
  bool stop = false;

  bool fileMode() const { return !path.empty(); }
  bool operator==(const Launch&) const = default;
};

// `args` are the arguments after the program name.
Launch parseCommandLine(std::span<const std::string> args);

}  // namespace qv7
