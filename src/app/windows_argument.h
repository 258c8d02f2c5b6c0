// Quoting one argument for a Windows command line. Windows hands a new process one string;
// the child splits it again (CommandLineToArgvW, the C runtime), so each argument must be
// written in the form those parsers read back unchanged. Plain text here, so that the rule
// can be tested anywhere; the Windows desktop code converts the result to UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace qv7 {

// `arg` as it must appear on a Windows command line. Text without blanks or quotes stays as
// it is; anything else is quoted, with quotes escaped and backslashes doubled only where
// they precede a quote.
std::string quoteWindowsArgument(std::string_view arg);

}  // namespace qv7
