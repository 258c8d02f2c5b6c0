// The desktop calls on Linux and other POSIX desktops. The message box is zenity's dialog
// when there is a display to show it on; otherwise, and whenever the dialog cannot be
// confirmed as seen, the box goes to standard error as
//
//   <title>\n\n<text>\n
//
// so that a run without a desktop (a terminal, a test, a service manager) never waits for a
// click that cannot come, and no message is lost. Other programs are started directly,
// never through a shell, with no descriptor of ours beyond the standard three: a browser
// that outlives the service must not keep its listening socket.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/desktop.h"
#include "unicode_text.h"

extern char** environ;

namespace qv7 {
namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// GTK shows nothing for text that is not UTF-8 (a Latin-1 file name, say): such bytes
// become U+FFFD in the dialog.
std::string validUTF8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const UTF8Char c = decodeUTF8(text, pos);
    if (c.cp < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, pos, c.len);
    }
    pos += c.len;
  }
  return out;
}

// Starts `argv[0]` found on PATH with standard input and output on /dev/null and nothing
// else inherited. Returns the child's id, or -1 when it could not be started.
pid_t spawnDetachedIO(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The child's exit status, or -1 when it did not exit normally.
int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// zenity exits with 0 once its OK button is pressed. Anything else (no display after all,
// the dialog closed another way, a crash) cannot be told apart from not being shown.
bool showDialog(const std::string& title, const std::string& text, bool isError) {
  if (!hasDisplay()) return false;
  const pid_t pid =
      spawnDetachedIO({"zenity", isError ? "--error" : "--info", "--title=" + validUTF8(title),
                       "--text=" + validUTF8(text), "--no-markup"});
  return pid > 0 && waitForExit(pid) == 0;
}

}  // namespace

void messageBox(const std::string& title, const std::string& text, bool isError) {
  if (showDialog(title, text, isError)) return;
  const std::string box = title + "\n\n" + text + "\n";
  std::fwrite(box.data(), 1, box.size(), stderr);
  std::fflush(stderr);
}

void openURL(const std::string& url) {
  const pid_t pid = spawnDetachedIO({"xdg-open", url});
  if (pid <= 0) return;
  // xdg-open may stay as long as the browser it started; a thread of its own reaps exactly
  // this child whenever it ends, so no zombie is left and no other child's status is taken.
  try {
    std::thread([pid] { waitForExit(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the process ends: harmless.
  }
}

}  // namespace qv7
