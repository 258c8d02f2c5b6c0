// The desktop calls on POSIX, with stand-in "zenity" and "xdg-open" programs on PATH that
// record how they were started: the arguments must arrive intact without a shell, no
// descriptor of ours may leak into them, and a box must never be lost.
#include "app/desktop.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/saved_environment.h"
#include "support/scratch_dir.h"
#endif

namespace qv7 {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Splits the NUL-terminated records a stand-in wrote.
std::vector<std::string> records(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Children of this process that have ended but were never waited for.
// This process's children: all of them, or only those ended and not yet waited for.
int children(bool onlyZombies) {
  int count = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readText(e.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    // "pid (comm) S ppid ..."
    const char state = stat[close + 2];
    const std::string rest = stat.substr(close + 4);
    const std::string ppid = rest.substr(0, rest.find(' '));
    if (ppid == me && (!onlyZombies || state == 'Z')) ++count;
  }
  return count;
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // A descriptor that a careless spawn would hand on.
    leaked_ = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked_, 3);
  }
  void TearDown() override { ::close(leaked_); }

  // A stand-in program that records its arguments and whether it sees our descriptor, then
  // says `complaint` on standard error (if any) and exits with `status`; as "signals" it
  // records the signals it starts with ignored and blocked instead.
  void standIn(const std::string& name, int status, const std::string& complaint = "") const {
    const fs::path script = dir_ / "bin" / name;
    const std::string log = (dir_ / (name + ".args")).string();
    std::ofstream(script) << "#!/bin/sh\n"
                          << "PATH=/usr/bin:/bin\n"
                          // Read with the shell's own commands before it starts any other:
                          // while it waits for one, the shell blocks every signal itself.
                          << "while read -r line; do case $line in Sig[IB]*) echo \"$line\";; "
                          << "esac; done < /proc/$$/status > '" << dir_.string() << "/signals'\n"
                          << "if [ -e /proc/$$/fd/" << leaked_
                          << " ]; then leak=yes; else leak=no; fi\n"
                          << "printf '%s\\0' \"$@\" \"leak=$leak\" > '" << log << ".tmp'\n"
                          << "mv '" << log << ".tmp' '" << log << "'\n"
                          << (complaint.empty() ? "" : "echo '" + complaint + "' >&2\n") << "exit "
                          << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  std::vector<std::string> recorded(const std::string& name) const {
    return records(readText(dir_ / (name + ".args")));
  }

  // Runs `call` with standard error going to a file, and returns what it wrote there.
  template <class F>
  std::string stderrOf(F call) const {
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    call();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return readText(dir_ / "stderr");
  }

  const test::ScratchDir scratch_{"qv7-desktop"};
  const fs::path dir_ = scratch_.path();
  int leaked_ = -1;
  const test::SavedEnvironment saved_{"PATH", "DISPLAY", "WAYLAND_DISPLAY"};
};

TEST_F(Desktop, WithoutADisplayTheBoxGoesToStandardError) {
  standIn("zenity", 0);
  const std::string err =
      stderrOf([] { messageBox("QV7 Render Engine", "l\u00ednea 1\n\nl2", true); });
  EXPECT_EQ(err, "QV7 Render Engine\n\nl\u00ednea 1\n\nl2\n");
  EXPECT_FALSE(fs::exists(dir_ / "zenity.args")) << "no dialog without a display";
}

TEST_F(Desktop, WithADisplayTheDialogShowsTheTextAsGiven) {
  const std::string text = "No se pudo masterizar:\n\n-- <b>no</b> & $HOME \\n \u00b7";
  for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    for (const bool isError : {true, false}) {
      SCOPED_TRACE(std::string(display) + (isError ? " error" : " info"));
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::setenv(display, ":98", 1);
      standIn("zenity", 0);
      fs::remove(dir_ / "zenity.args");
      const std::string err = stderrOf([&] { messageBox("QV7 Render Engine", text, isError); });
      EXPECT_EQ(err, "") << "a confirmed dialog is not repeated on standard error";
      EXPECT_EQ(recorded("zenity"), (std::vector<std::string>{
                                        isError ? "--error" : "--info", "--title=QV7 Render Engine",
                                        "--text=" + text, "--no-markup", "leak=no"}));
    }
  }
}

TEST_F(Desktop, ADialogThatCouldNotBeShownFallsBackToStandardError) {
  ::setenv("DISPLAY", ":98", 1);
  // zenity ends with 1 when it cannot open the display, as when its box is closed; only
  // GTK's complaint tells the two apart.
  standIn("zenity", 1, "(zenity:1234): Gtk-WARNING **: 23:58:30.574: cannot open display: :98");
  EXPECT_EQ(stderrOf([] { messageBox("T", "texto", false); }), "T\n\ntexto\n");
  EXPECT_FALSE(recorded("zenity").empty());
  // A crash is no answer either.
  standIn("zenity", 134);
  EXPECT_EQ(stderrOf([] { messageBox("T", "texto", false); }), "T\n\ntexto\n");
  // The box closed by its close box or Esc: seen, and not repeated.
  standIn("zenity", 1, "Gtk-Message: 00:00:00.000: GtkDialog mapped without a transient parent.");
  EXPECT_EQ(stderrOf([] { messageBox("T", "texto", false); }), "");
  // No zenity at all, nor a notification.
  fs::remove(dir_ / "bin" / "zenity");
  EXPECT_EQ(stderrOf([] { messageBox("T", "texto", true); }), "T\n\ntexto\n");
}

// Without zenity (only recommended by the package), a desktop notification tells the user
// who started the program from the desktop, with no terminal to read standard error.
TEST_F(Desktop, WithoutZenityADesktopNotificationTellsTheUser) {
  ::setenv("DISPLAY", ":98", 1);
  standIn("notify-send", 0);
  EXPECT_EQ(stderrOf([] { messageBox("QV7 Render Engine", "No se pudo masterizar:\n\nx", true); }),
            "");
  EXPECT_EQ(
      recorded("notify-send"),
      (std::vector<std::string>{"--app-name=QV7 Render Engine", "--urgency=critical",
                                "QV7 Render Engine", "No se pudo masterizar:\n\nx", "leak=no"}));
  // A notification that could not be shown (no notification service): standard error.
  standIn("notify-send", 1);
  EXPECT_EQ(stderrOf([] { messageBox("T", "texto", false); }), "T\n\ntexto\n");
}

// This program ignores SIGPIPE for itself; the programs it starts begin as any other, with
// no signal ignored or blocked (a browser that ignores SIGPIPE misbehaves on closed pipes).
TEST_F(Desktop, StartedProgramsGetTheDefaultSignalState) {
  ::setenv("DISPLAY", ":98", 1);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &saved);
  standIn("zenity", 0);
  messageBox("T", "texto", false);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  // Bit n-1 stands for signal n.
  const std::string signals = readText(dir_ / "signals");
  const std::size_t blk = signals.find("SigBlk:\t"), ign = signals.find("SigIgn:\t");
  ASSERT_NE(blk, std::string::npos) << signals;
  ASSERT_NE(ign, std::string::npos) << signals;
  const unsigned long long blocked = std::stoull(signals.substr(blk + 8, 16), nullptr, 16);
  const unsigned long long ignored = std::stoull(signals.substr(ign + 8, 16), nullptr, 16);
  EXPECT_EQ(blocked, 0u) << signals;
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << signals;
}

TEST_F(Desktop, TextThatIsNotUTF8IsMadeShowable) {
  ::setenv("DISPLAY", ":98", 1);
  standIn("zenity", 0);
  messageBox("T", "no se puede leer caf\xe9.wav", true);
  EXPECT_EQ(recorded("zenity").at(2), "--text=no se puede leer caf\ufffd.wav");
}

TEST_F(Desktop, OpenURLStartsTheBrowserWithoutAShellAndLeavesNoZombie) {
  standIn("xdg-open", 0);
  const std::string url = "http://127.0.0.1:8766/?a=1&b=$(touch x) 'q'";
  openURL(url);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(dir_ / "xdg-open.args") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(recorded("xdg-open"), (std::vector<std::string>{url, "leak=no"}));
  // The stand-in may still be ending after it wrote its arguments: wait until no child is
  // left at all. One left as a zombie keeps the wait going until the deadline.
  while (children(false) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(children(true), 0);
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(Desktop, OpenURLWithoutABrowserProgramIsIgnored) {
  openURL("http://127.0.0.1:8766/");  // nothing on PATH: returns quietly
  SUCCEED();
}

#else
TEST(Desktop, PosixDialogAndBrowser) {
  GTEST_SKIP() << "zenity and xdg-open stand-ins are POSIX scripts; desktop_windows_test.cpp "
                  "checks the Windows calls";
}
#endif

}  // namespace
}  // namespace qv7
