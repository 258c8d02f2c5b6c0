#include "service/activity_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

#include "text_output.h"
#include "unicode_text.h"

namespace qv7 {
namespace {

// The list lives as long as the process: it is never destroyed, so a request thread that
// logs while the process is ending finds it intact.
struct ActivityLog {
  std::mutex mu;
  std::deque<actLine> lines;
};

ActivityLog& activityLog() {
  static ActivityLog* log = new ActivityLog;
  return *log;
}

std::string localClock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

// Length of the marker at the start of `s`, or 0. The middle dot is two bytes in UTF-8.
std::size_t leadingMarker(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == '>' || s[0] == '!' || s[0] == 'x') return 1;
  if (s.substr(0, 2) == "\xC2\xB7") return 2;
  return 0;
}

}  // namespace

std::string cleanLogMessage(std::string_view message) {
  std::string_view s = trimWhiteSpace(message);
  while (const std::size_t n = leadingMarker(s)) s.remove_prefix(n);
  return std::string(trimWhiteSpace(s));
}

void note(std::string_view message) {
  std::string msg = cleanLogMessage(message);
  if (msg.empty()) return;
  ActivityLog& log = activityLog();
  std::lock_guard lock(log.mu);
  log.lines.push_back(actLine{localClock(), std::move(msg)});
  while (log.lines.size() > activityCapacity) log.lines.pop_front();
}

std::vector<actLine> recent() {
  ActivityLog& log = activityLog();
  std::lock_guard lock(log.mu);
  return {log.lines.begin(), log.lines.end()};
}

void logf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line;
  if (n > 0) {
    line.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(line.data(), line.size(), format, again);
    line.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  logLine(line);
}

void logLine(const std::string& line) {
  // One write per line so that lines from different threads do not interleave.
  const std::string out = line + "\n";
  writeText(stdout, out);
  note(line);
}

}  // namespace qv7
