#include "app/output_path.h"

namespace qv7 {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string outputPath(std::string_view inputPath, std::string_view presetKey) {
  // The extension starts at the last "." of the last element; a dot in a folder name
  // (D:\takes.b\take3) is not one.
  std::string_view stem = inputPath;
  for (std::size_t i = inputPath.size(); i-- > 0;) {
    if (isSeparator(inputPath[i])) break;
    if (inputPath[i] == '.') {
      stem = inputPath.substr(0, i);
      break;
    }
  }
  std::string out(stem);
  out += "-qv7-";
  out += presetKey;
  out += ".wav";
  return out;
}

std::string lastPathElement(std::string_view path) {
  if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') path.remove_prefix(2);
  // "folder/" names the folder, as it would for the file system.
  while (path.size() > 1 && isSeparator(path.back())) path.remove_suffix(1);
  if (path.size() == 1 && isSeparator(path[0])) return std::string(path);
  for (std::size_t i = path.size(); i-- > 0;) {
    if (isSeparator(path[i])) return std::string(path.substr(i + 1));
  }
  return std::string(path);
}

}  // namespace qv7
