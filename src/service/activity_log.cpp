#include "service/activity_log.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "text/text_output.h"
#include "text/unicode_text.h"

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
  while (log.lines.size() > kActivityCapacity) log.lines.pop_front();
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

namespace {

// Lines waiting for standard output. A pipe holds 64 KiB; the queue holds as much again
// before lines are dropped.
constexpr std::size_t kQueuedLinesMost = 512;
constexpr std::size_t kQueuedBytesMost = 64 * 1024;

struct LogOutput {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::string> queue;
  std::size_t queuedBytes = 0;
  std::size_t dropped = 0;  // lines lost since the last one that found room
  bool writing = false;     // the writer holds a line it has taken off the queue
  bool started = false;
};

LogOutput& logOutput() {
  static LogOutput* out = new LogOutput;  // never destroyed: the writer outlives main
  return *out;
}

[[noreturn]] void writeLogLines(LogOutput& out) {
  std::unique_lock lock(out.mu);
  for (;;) {
    out.changed.wait(lock, [&] { return !out.queue.empty(); });
    std::string text = std::move(out.queue.front());
    out.queue.pop_front();
    out.queuedBytes -= text.size();
    out.writing = true;
    lock.unlock();
    writeText(stdout, text);  // one write per line, so lines never interleave
    lock.lock();
    out.writing = false;
    out.changed.notify_all();
  }
}

bool hasRoom(const LogOutput& out, std::size_t lines, std::size_t bytes) {
  return out.queue.size() + lines <= kQueuedLinesMost &&
         out.queuedBytes + bytes <= kQueuedBytesMost;
}

void queueForOutput(std::string text) {
  LogOutput& out = logOutput();
  std::lock_guard lock(out.mu);
  if (!out.started) {
    try {
      std::thread([&out] { writeLogLines(out); }).detach();
      out.started = true;
    } catch (...) {
      ++out.dropped;  // no writer to be had: the line is lost rather than waited for
      return;
    }
  }
  std::string lost;
  if (out.dropped > 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "  (%llu l\u00edneas del registro perdidas: la salida no las aceptaba)\n",
                  static_cast<unsigned long long>(out.dropped));
    lost = buf;
  }
  if (!hasRoom(out, lost.empty() ? 1 : 2, lost.size() + text.size())) {
    ++out.dropped;
    return;
  }
  if (!lost.empty()) {
    out.queuedBytes += lost.size();
    out.queue.push_back(std::move(lost));
    out.dropped = 0;
  }
  out.queuedBytes += text.size();
  out.queue.push_back(std::move(text));
  out.changed.notify_all();
}

bool isShownAsEscape(std::int32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string visibleLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const UTF8Char c = decodeUTF8(text, i);
    char buf[16];
    if (c.cp < 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      i += 1;
      continue;
    }
    if (isShownAsEscape(c.cp)) {
      if (c.cp < 0x80) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c.cp));
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c.cp));
      }
      out += buf;
    } else {
      out.append(text.substr(i, c.len));
    }
    i += c.len;
  }
  return out;
}

std::string cutText(std::string_view text, std::size_t characters, std::size_t bytes) {
  std::size_t count = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const UTF8Char c = decodeUTF8(text, end);
    if (count == characters || end + c.len > bytes) break;
    ++count;
    end += c.len;
  }
  if (end == text.size()) return std::string(text);
  return std::string(text.substr(0, end)) + "\u2026";
}

void logLine(const std::string& line) {
  // Measured before escaping, so that an escape is never cut in two.
  const std::string shown = visibleLogText(cutText(line, kLogLineLimit, kLogLineLimit));
  queueForOutput(shown + "\n");
  note(shown);
}

bool logOutputDrained(std::chrono::milliseconds limit) {
  LogOutput& out = logOutput();
  std::unique_lock lock(out.mu);
  return out.changed.wait_for(lock, limit, [&] { return out.queue.empty() && !out.writing; });
}

}  // namespace qv7
