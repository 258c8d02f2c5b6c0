#include "app/output_path.h"

#include "text/unicode_text.h"

namespace qv7 {
namespace {

// Windows takes both separators and drive prefixes; elsewhere "\\" and ":" are ordinary
// characters of a name (a file "AC\\DC live.wav" is one name on Linux).
#ifdef _WIN32
bool isSeparator(char c) { return c == '/' || c == '\\'; }
constexpr bool kDrivePrefixes = true;
#else
bool isSeparator(char c) { return c == '/'; }
constexpr bool kDrivePrefixes = false;
#endif

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Windows forbids these in a name on every file system; the same rule holds on POSIX so that
// a key means the same on both.
bool forbiddenInFileName(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos;
}

}  // namespace

Failure checkPresetKeyForFileName(std::string_view presetKey) {
  for (std::size_t i = 0; i < presetKey.size();) {
    const UTF8Char c = decodeUTF8(presetKey, i, /*allowSurrogates=*/true);
    if (c.cp >= 0 && forbiddenInFileName(static_cast<char32_t>(c.cp))) {
      return Error{
          "el nombre del preset no puede llevar / \\ : * ? \" < > | ni caracteres de control: "
          "forma parte del nombre del archivo de salida",
          nullptr};
    }
    i += c.len;
  }
  return std::nullopt;
}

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
  if (kDrivePrefixes && path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') {
    path.remove_prefix(2);
  }
  // "folder/" names the folder, as it would for the file system.
  while (path.size() > 1 && isSeparator(path.back())) path.remove_suffix(1);
  if (path.size() == 1 && isSeparator(path[0])) return std::string(path);
  for (std::size_t i = path.size(); i-- > 0;) {
    if (isSeparator(path[i])) return std::string(path.substr(i + 1));
  }
  return std::string(path);
}

}  // namespace qv7
