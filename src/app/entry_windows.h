// What the Windows entry (wmain in main.cpp) does before the shared entry logic runs.
#pragma once

#ifdef _WIN32

#include <string>
#include <vector>

namespace qv7 {

// The arguments after the program name, as UTF-8.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);

// A windowed program starts without a console. Its log lines go to standard output when
// that was redirected, or else to the console of whoever started it, when there is one;
// otherwise they are dropped without blocking or failing. Output is binary: lines end in
// "\n" alone, as on every other platform.
void connectStandardOutput();

}  // namespace qv7

#endif
