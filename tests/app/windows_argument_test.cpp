/*
 * Checks quoteWindowsArgument by a round trip. Each argument that needs quoting is quoted, placed
 * after a program name and split again by a portable parser written here, and on Windows by
 * CommandLineToArgvW as well; both must return the original text. The exact quoted spelling is
 * compared too, so a change that still reads back but quotes differently fails.
 */
#include "app/windows_argument.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "text/utf16_text.h"
#endif

#include <string>
#include <vector>

namespace qv7 {
namespace {

// The C runtime's and CommandLineToArgvW's reading of one argument that starts at `i`
// (2008 rules): 2n backslashes before a quote give n and toggle quoting, 2n+1 give n and a
// literal quote, other backslashes are literal; "" inside quotes is one quote.
std::vector<std::string> splitWindowsCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes; an unclosed quote runs to the end of the
    // line.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Three backslashes and a quote give 3 / 2 = 1 backslash, and the odd one left over makes
        // the quote literal.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          // Steps over the first quote of the pair; the shared step below takes the second, and
          // quoting stays on.
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        // After a run of backslashes the next character may be an unquoted blank, which must stay
        // unread so that the loop ends the argument there.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
          arg.push_back(line[i]);
          ++i;
        }
      }
    }
    // Pushed even when empty, so a bare pair of quotes counts as an argument.
    args.push_back(arg);
  }
  return args;
}

#ifdef _WIN32
// Windows' own reading of a command line.
std::vector<std::string> windowsSplit(const std::string& line) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(wideFromUTF8(line).c_str(), &n);
  std::vector<std::string> out;
  for (int i = 0; argv != nullptr && i < n; ++i) out.push_back(utf8FromWide(argv[i]));
  // The pointer array and its strings are one allocation, so this comes after the copies.
  LocalFree(argv);
  return out;
}
#endif

TEST(WindowsArgument, PlainTextStaysAsItIs) {
  for (const std::string arg : {"http://127.0.0.1:8766/", "url.dll,FileProtocolHandler",
                                "C:\\Windows\\system32\\rundll32.exe", "a\\\\b\\"}) {
    EXPECT_EQ(quoteWindowsArgument(arg), arg);
  }
}

TEST(WindowsArgument, QuotedFormsReadBackUnchanged) {
  const struct {
    std::string arg, quoted;
  } cases[] = {
      {"", "\"\""},
      {"C:\\Program Files\\QV7\\", "\"C:\\Program Files\\QV7\\\\\""},
      {"say \"hola\"", "\"say \\\"hola\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"M\u00fasica y m\u00e1s", "\"M\u00fasica y m\u00e1s\""},
      {"\\\\server\\share dir\\\\", "\"\\\\server\\share dir\\\\\\\\\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(splitWindowsCommandLine("prog " + quoteWindowsArgument(c.arg)),
              (std::vector<std::string>{"prog", c.arg}))
        << c.arg;
#ifdef _WIN32
    EXPECT_EQ(windowsSplit("prog " + quoteWindowsArgument(c.arg)),
              (std::vector<std::string>{"prog", c.arg}))
        << c.arg;
#endif
  }
}

}  // namespace
}  // namespace qv7
