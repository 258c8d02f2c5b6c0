// The engine's log: every line is printed to standard output and kept, cleaned and
// time-stamped, in a short in-memory list that the status query shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv7 {

// One entry of the activity list.
struct actLine {
  std::string T;    // local time when added, HH:MM:SS
  std::string Msg;  // cleaned message, never empty
};

// How many entries the list keeps; older ones drop off the front.
inline constexpr std::size_t activityCapacity = 40;

// Formats a line printf-style, prints it with a newline (write errors are ignored) and
// records it through `note`.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void logf(const char* format, ...);

// The same for a line already formatted; it may hold any bytes, NUL included.
void logLine(const std::string& line);

// Records `message` after trimming white space and the leading markers ">", "!", "x" and
// the middle dot. A message that cleans down to nothing is not recorded.
void note(std::string_view message);

// A copy of the list, oldest first.
std::vector<actLine> recent();

// The text `note` keeps for `message` (empty: nothing is kept).
std::string cleanLogMessage(std::string_view message);

}  // namespace qv7
