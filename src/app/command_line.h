// What the command line asks for: master files, run the local service, or print a text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv7 {

// One file to master and the preset key to master it with, passed on as given.
struct FileJob {
  std::string path;
  std::string presetKey;
  // Named with "--file": taken whatever its name. A dropped file must end in ".wav".
  bool anyName = false;
  bool operator==(const FileJob&) const = default;
};

struct Launch {
  enum class Kind {
    service,  // the local service: no argument, or only the service options
    files,    // file mode: the files in `files`, one after another in that order
    help,     // "--help" or "-h": the usage text on standard output, status 0
    version,  // "--version": the program's name and version on standard output, status 0
    misuse,   // anything else: `problem` and the usage text on standard error, status 2
  };
  Kind kind = Kind::service;
  std::vector<FileJob> files;
  // Service mode only: "--background"/"-b" and "--stop" anywhere among the arguments.
  bool background = false;
  bool stop = false;
  // What is wrong with the command line (misuse only), in Spanish.
  std::string problem;

  bool operator==(const Launch&) const = default;
};

// `args` are the arguments after the program name.
//
//   --file PATH [PRESET]   one file, with a preset (club when none is given)
//   PATH...                files dropped on the program: each one with club
//   [--background|-b] [--stop]   the service
//
// Paths after "--" are taken as they are, even when they start with "-".
Launch parseCommandLine(std::span<const std::string> args);

// Whether `path` ends in ".wav" in any case: the only files the program takes when they
// are dropped on it.
bool endsInWav(std::string_view path);

// The usage text, with `program` as the command's name.
std::string usageText(std::string_view program);

}  // namespace qv7
