// The desktop calls on Linux and other POSIX desktops. The message box is zenity's dialog
// when there is a display to show it on (a desktop notification without zenity);
// otherwise, and whenever the display refuses the dialog, the box goes to standard error as
//
//   <title>\n\n<text>\n
//
// so that a run without a desktop (a terminal, a test, a service manager) never waits for a
// click that cannot come, and no message is lost. Other programs are started directly,
// never through a shell, with no descriptor of ours beyond the standard three: a browser
// that outlives the service must not keep its listening socket.
#include <fcntl.h>
#include <poll.h>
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
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/desktop.h"
#include "text/unicode_text.h"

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

// The ends of a pipe, both closed on exec so that no other child inherits them.
struct Pipe {
  int read = -1, write = -1;
  bool open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read = ends[0];
    write = ends[1];
    return true;
  }
  static void close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Starts `args[0]` found on PATH, never through a shell, with standard input `input` (or
// /dev/null), standard output on /dev/null, standard error `errors` (or /dev/null), nothing
// else inherited, and the signal state a program expects at its start: every signal at its
// default action (this process ignores SIGPIPE) and none blocked. The child's id, or -1.
pid_t spawn(const std::vector<std::string>& args, int input = -1, int errors = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The child's exit status, or -1 when it did not exit normally.
int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitStatus(status);
}

// What a zenity that has ended tells of its window. GTK says "cannot open display" (in
// these words, whatever the language) when it gets no display to show the window on;
// zenity then exits with 1, the status its Cancel and the window's close box also give.
// So its standard error is kept, and a 1 counts as the user's answer only without that
// complaint; any other end but 0 (a crash, a signal) is no answer either.
enum class DialogEnd { answered, pressedCancel, notShown };

DialogEnd dialogEnd(int status, const std::string& errors) {
  if (status == 0) return DialogEnd::answered;
  if (status == 1 && errors.find("cannot open display") == std::string::npos) {
    return DialogEnd::pressedCancel;
  }
  return DialogEnd::notShown;
}

// Everything that can be read now from `fd` (non-blocking), appended to `into`, keeping
// only the last few kilobytes: GTK's complaints are short, and come last.
void drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    into.append(buffer, static_cast<std::size_t>(n));
    if (into.size() > 16384) into.erase(0, into.size() - 8192);
  }
}

// A zenity dialog with its standard error on a pipe of ours, read without blocking.
struct Zenity {
  pid_t pid = -1;
  int input = -1;   // its standard input, when asked for
  int errors = -1;  // its standard error
  std::string said;

  bool start(const std::vector<std::string>& args, bool withInput) {
    Pipe in, err;
    if (!err.open()) return false;
    if (withInput && !in.open()) {
      Pipe::close(err.read);
      Pipe::close(err.write);
      return false;
    }
    pid = spawn(args, withInput ? in.read : -1, err.write);
    Pipe::close(in.read);
    Pipe::close(err.write);
    if (pid <= 0) {
      Pipe::close(in.write);
      Pipe::close(err.read);
      return false;
    }
    input = in.write;
    errors = err.read;
    ::fcntl(errors, F_SETFL, ::fcntl(errors, F_GETFL) | O_NONBLOCK);
    return true;
  }

  // How it ended, once it has; blocks only when `wait` is set.
  std::optional<DialogEnd> end(bool wait) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    drain(errors, said);
    if (got == 0) return std::nullopt;
    if (got < 0) return DialogEnd::notShown;
    drain(errors, said);
    return dialogEnd(exitStatus(status), said);
  }

  ~Zenity() {
    Pipe::close(input);
    Pipe::close(errors);
  }
};

// A box zenity could not show, or that could not be started, goes to standard error; one
// the user closed by its close box or Esc has been seen all the same.
bool showDialog(const std::string& title, const std::string& text, bool isError) {
  if (!hasDisplay()) return false;
  Zenity dialog;
  if (!dialog.start({"zenity", isError ? "--error" : "--info", "--title=" + validUTF8(title),
                     "--text=" + validUTF8(text), "--no-markup"},
                    false)) {
    // No zenity (it is only recommended): a desktop notification still tells the user, who
    // started the program from the desktop and has no terminal to read.
    const pid_t notice = spawn({"notify-send", "--app-name=" + validUTF8(title),
                                isError ? "--urgency=critical" : "--urgency=normal",
                                validUTF8(title), validUTF8(text)});
    return notice > 0 && waitForExit(notice) == 0;
  }
  // Its complaints are read as they come, so that a chatty dialog never blocks on a full
  // pipe while this one waits for it.
  pollfd watch{dialog.errors, POLLIN, 0};
  for (;;) {
    if (const std::optional<DialogEnd> ended = dialog.end(false)) {
      return *ended != DialogEnd::notShown;
    }
    ::poll(&watch, 1, 200);
  }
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
// `cancelled` looks for; the window goes when this object does. zenity cannot take its
// button back once shown, so after endCancel a late press only closes the window.
class ZenityProgress final : public ProgressWindow {
 public:
  ZenityProgress(std::unique_ptr<Zenity> dialog, std::string text)
      : dialog_(std::move(dialog)), text_(std::move(text)) {}

  ~ZenityProgress() override {
    Pipe::close(dialog_->input);
    if (!ended_) {
      ::kill(dialog_->pid, SIGTERM);
      dialog_->end(true);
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
    poll();
    return ended_ && *ended_ == DialogEnd::pressedCancel;
  }

  bool refused() override {
    poll();
    return ended_ && *ended_ != DialogEnd::pressedCancel;
  }

 private:
  void poll() {
    if (!ended_) ended_ = dialog_->end(false);
  }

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
    poll();
    if (ended_) return;
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(dialog_->input, line.data(), line.size());
    if (written < 0 && errno == EPIPE) {
      const timespec none{0, 0};
      sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  std::unique_ptr<Zenity> dialog_;
  std::string text_;
  std::optional<DialogEnd> ended_;
  long shown_ = -1;
};

}  // namespace

std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& title,
                                                   const std::string& text, int /*place*/) {
  // Where a window stands is the window manager's to say on these desktops: zenity takes
  // no position.
  if (!hasDisplay()) return nullptr;
  auto dialog = std::make_unique<Zenity>();
  if (!dialog->start(
          {"zenity", "--progress", "--title=" + validUTF8(title), "--text=" + progressText(text),
           "--percentage=0", "--cancel-label=Cancelar", "--width=420"},
          true)) {
    return nullptr;
  }
  return std::make_unique<ZenityProgress>(std::move(dialog), text);
}

void messageBox(const std::string& title, const std::string& text, bool isError) {
  if (showDialog(title, text, isError)) return;
  const std::string box = title + "\n\n" + text + "\n";
  std::fwrite(box.data(), 1, box.size(), stderr);
  std::fflush(stderr);
}

void openURL(const std::string& url) {
  const pid_t pid = spawn({"xdg-open", url});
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
