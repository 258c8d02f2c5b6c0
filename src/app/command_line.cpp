#include "app/command_line.h"

#include <string>

#include "mastering/presets.h"
#include "service/service_port.h"

namespace qv7 {
namespace {

constexpr std::string_view kFileOption = "--file";
constexpr std::string_view kDropSuffix = ".wav";

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isServiceOption(std::string_view arg) {
  return arg == "--background" || arg == "-b" || arg == "--stop";
}

Launch misuse(std::string problem) {
  Launch launch;
  launch.kind = Launch::Kind::misuse;
  launch.problem = std::move(problem);
  return launch;
}

}  // namespace

// No character outside ASCII lower-cases to '.', 'w', 'a' or 'v', so comparing the last
// four bytes ASCII-wise decides exactly what a full Unicode lower-casing would.
bool endsInWav(std::string_view arg) {
  if (arg.size() < kDropSuffix.size()) return false;
  const std::string_view tail = arg.substr(arg.size() - kDropSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (asciiLower(tail[i]) != kDropSuffix[i]) return false;
  }
  return true;
}

Launch parseCommandLine(std::span<const std::string> args) {
  Launch launch;
  if (args.empty()) return launch;
  const std::string& first = args[0];

  // One text to print, alone on the line.
  if (first == "--help" || first == "-h" || first == "--version") {
    if (args.size() > 1) return misuse("sobra el argumento \u201c" + args[1] + "\u201d");
    launch.kind = first == "--version" ? Launch::Kind::version : Launch::Kind::help;
    return launch;
  }

  // "--file", its path and perhaps a preset key, which is taken whatever it looks like
  // (the file's name carries it; a key the table lacks masters with club).
  if (first == kFileOption) {
    if (args.size() < 2 || args[1].empty()) return misuse("falta el archivo tras --file");
    if (args.size() > 3) return misuse("sobra el argumento \u201c" + args[3] + "\u201d");
    launch.kind = Launch::Kind::files;
    launch.files.push_back(
        {args[1], args.size() == 3 ? args[2] : std::string(kDefaultPresetKey), true});
    return launch;
  }

  // The service: only its options, in any order and number.
  bool onlyServiceOptions = true;
  for (const std::string& arg : args)
    onlyServiceOptions = onlyServiceOptions && isServiceOption(arg);
  if (onlyServiceOptions) {
    for (const std::string& arg : args) {
      if (arg == "--background" || arg == "-b") launch.background = true;
      if (arg == "--stop") launch.stop = true;
    }
    return launch;
  }

  // Files dropped on the program, in the order given; after "--" even one whose name starts
  // with "-". A name that is no WAV is still a file the user gave: it gets its own error.
  bool pathsOnly = false;
  launch.kind = Launch::Kind::files;
  for (const std::string& arg : args) {
    if (!pathsOnly && arg == "--") {
      pathsOnly = true;
      continue;
    }
    if (!pathsOnly && !arg.empty() && arg[0] == '-') {
      return misuse(isServiceOption(arg) || arg == kFileOption
                        ? "\u201c" + arg + "\u201d no va junto a archivos"
                        : "opci\u00f3n desconocida \u201c" + arg + "\u201d");
    }
    if (arg.empty()) return misuse("un archivo sin nombre");
    launch.files.push_back({arg, std::string(kDefaultPresetKey)});
  }
  if (launch.files.empty()) return misuse("falta el archivo tras --");
  return launch;
}

std::string usageText(std::string_view program) {
  const std::string p(program);
  return "Uso:\n"
         "  " +
         p +
         " ARCHIVO.wav...\n"
         "      masteriza cada archivo con el preset club, uno tras otro\n"
         "  " +
         p +
         " --file ARCHIVO.wav [PRESET]\n"
         "      masteriza un archivo con un preset: club, stream, dynamic o loud\n"
         "  " +
         p +
         " [--background | -b]\n"
         "      servicio local en 127.0.0.1:" +
         std::to_string(kServicePort) +
         " (-b: sin abrir el navegador)\n"
         "  " +
         p +
         " --stop\n"
         "      detiene el servicio local\n"
         "  " +
         p +
         " --help | -h | --version\n"
         "El resultado se escribe junto a cada archivo como NOMBRE-qv7-PRESET.wav.\n";
}

}  // namespace qv7
