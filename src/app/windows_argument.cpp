#include "app/windows_argument.h"

namespace qv7 {

std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped; elsewhere they
    // are literal.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays a closing quote.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

}  // namespace qv7
