// Quoting one argument for a Windows command line. Windows hands a new process one string;
// the child splits it again (CommandLineToArgvW, the C runtime), so each argument must be
// written in the form those parsers read back unchanged. Plain text here, so that the rule
// can be tested anywhere; the Windows desktop code converts the result to UTF-16. Written
// here in full so that only the programs that use it (the Windows program, the tests)
// build it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv7 {

// `arg` as it must appear on a Windows command line. Text without blanks or quotes stays as
// it is; anything else is quoted, with quotes escaped and backslashes doubled only where
// they precede a quote.
inline std::string quoteWindowsArgument(std::string_view arg) {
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
