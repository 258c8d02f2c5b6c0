// The engine's log: every line is printed to standard output and kept, cleaned and
// time-stamped, in a short in-memory list that the status query shows.
#pragma once

#include <chrono>
#include <cstddef>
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
inline constexpr std::size_t kActivityCapacity = 40;

// Formats a line printf-style, prints it with a newline (write errors are ignored) and
// records it through `note`. The log's own name for its one call: inside qv7 it hides
// <cmath>'s float logf, which the engine never calls (its logarithms are its own,
// dsp/exact_math.h).
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void logf(const char* format, ...);

// The same for a line already formatted; it may hold any bytes, NUL included. Characters
// that could forge a line or steer a terminal or the page's text are written out as
// escapes (`visibleLogText`), and a line is cut after `kLogLineLimit` bytes.
//
// Standard output is written by a thread of its own, so a reader that stops reading (a
// full pipe) never holds up whoever logs: lines that find no room wait in a bounded queue,
// and past it they are dropped and counted; the next line that finds room is preceded by
// one saying how many were lost.
void logLine(const std::string& line);

// Waits until every queued line has been written, at most `limit`; false when the output
// is stuck. A process whose output is stuck must end without flushing standard output
// (the writer may hold it).
bool logOutputDrained(std::chrono::milliseconds limit);

// The longest line kept, in bytes (the preset shown in a master's line is far shorter).
inline constexpr std::size_t kLogLineLimit = 2048;

// `text` with C0 and C1 controls, DEL, the bidirectional embeddings, overrides, isolates and
// marks, the line and paragraph separators, and bytes that are not UTF-8, written as
// visible escapes: \x1b for a byte, \u202e for a character.
std::string visibleLogText(std::string_view text);

// `text` cut to at most `characters` characters and `bytes` bytes, never inside a
// character; an ellipsis follows when anything was cut (and may go past `bytes`).
std::string cutText(std::string_view text, std::size_t characters, std::size_t bytes);

// Records `message` after trimming white space and the leading markers ">", "!", "x" and
// the middle dot. A message that cleans down to nothing is not recorded.
void note(std::string_view message);

// A copy of the list, oldest first.
std::vector<actLine> recent();

// The text `note` keeps for `message` (empty: nothing is kept).
std::string cleanLogMessage(std::string_view message);

}  // namespace qv7
