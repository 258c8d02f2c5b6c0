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
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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

// Like spawnDetachedIO, but with standard input the reading end of a new pipe whose writing
// end is returned in `input` (closed on exec, so no other child inherits it).
pid_t spawnWithInput(const std::vector<std::string>& args, int& input) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) == 0) {
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(ends[0]);
  if (pid <= 0) {
    ::close(ends[1]);
    return -1;
  }
  input = ends[1];
  return pid;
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

// The progress dialog reads its starting text as markup: a file name with "&" or "<" in it
// must arrive as itself.
std::string progressText(const std::string& text) {
  std::string out;
  for (char c : validUTF8(text)) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// zenity's progress dialog, fed through its standard input: a number sets the bar, a line
// starting with "#" the text. Cancel or closing the window ends zenity, which is what
// `cancelled` looks for; the window goes when this object does.
class ZenityProgress final : public ProgressWindow {
 public:
  ZenityProgress(pid_t pid, int input, std::string text)
      : pid_(pid), input_(input), text_(std::move(text)) {}

  ~ZenityProgress() override {
    ::close(input_);
    if (!ended_) {
      ::kill(pid_, SIGTERM);
      waitForExit(pid_);
    }
  }

  void show(double fraction) override {
    const long percent = std::lround(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
    if (percent == shown_) return;
    shown_ = percent;
    send(std::to_string(percent) + "\n");
    sendText();
  }

  void setText(const std::string& text) override {
    text_ = text;
    sendText();
  }

  bool cancelled() override {
    if (!ended_) {
      int status = 0;
      ended_ = ::waitpid(pid_, &status, WNOHANG) == pid_;
    }
    return ended_;
  }

 private:
  // The text with the percentage after it, on one line: zenity reads its input line by line,
  // and takes these lines as plain text (only the starting text is markup).
  void sendText() {
    std::string line = validUTF8(text_);
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    if (shown_ >= 0) line += " \u00b7 " + std::to_string(shown_) + " %";
    send("# " + line + "\n");
  }

  // A dialog that has gone would answer a write with SIGPIPE, which would end the whole
  // program: the signal is held back on this thread and taken away again.
  void send(const std::string& line) {
    if (cancelled()) return;
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(input_, line.data(), line.size());
    if (written < 0 && errno == EPIPE) {
      const timespec none{0, 0};
      sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  pid_t pid_;
  int input_;
  std::string text_;
  bool ended_ = false;
  long shown_ = -1;
};

}  // namespace

std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& title,
                                                   const std::string& text) {
  if (!hasDisplay()) return nullptr;
  int input = -1;
  const pid_t pid = spawnWithInput(
      {"zenity", "--progress", "--title=" + validUTF8(title), "--text=" + progressText(text),
       "--percentage=0", "--cancel-label=Cancelar", "--width=420"},
      input);
  if (pid <= 0) return nullptr;
  return std::make_unique<ZenityProgress>(pid, input, text);
}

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
