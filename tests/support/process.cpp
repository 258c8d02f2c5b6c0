/*
 * Starts a child process with pipes for its standard streams and gathers its output while the
 * caller does other work. start() hands the pipe ends to a reader thread running pump(), which
 * feeds input and appends to out_ and err_; mu_ guards those and outputClosed_, and changed_ wakes
 * waiters. reaped_ and status_ have no lock, so wait(), sendSignal() and destruction belong to one
 * thread. The destructor kills and reaps a child not yet reaped, then wakes the reader through the
 * stop pipe and joins it.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qv7::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = nameOf(entry);
    bool drop = false;
    for (const std::string& u : options.unsetEnv) drop = drop || u == name;
    for (const std::string& s : options.setEnv) drop = drop || nameOf(s) == name;
    if (!drop) env.push_back(entry);
  }
  // Comes after the filtering, so a name in both setEnv and unsetEnv ends up set.
  for (const std::string& s : options.setEnv) env.push_back(s);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv,
                                        const ProcessOptions& options) {
  if (argv.empty()) throw std::runtime_error("runProcess: no program");
  int in[2], out[2], err[2], stop[2];
  // Close-on-exec drops these descriptors in the child, while the copies dup2 makes on 0, 1 and 2
  // stay. Otherwise the child would hold the write end of its own input and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(stop, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(
      &actions, options.standardOutput >= 0 ? options.standardOutput : out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The change of folder happens before exec, so a relative argv[0] containing a slash is looked
  // up from workingDir.
  if (!options.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }
  // The child starts with default signal handling and nothing blocked, whatever the test
  // process has set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // exec resets caught signals but leaves ignored ones ignored, so an ignored SIGPIPE would
  // otherwise pass on to the child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = childEnvironment(options);
  std::vector<char*> argp = pointers(args), envp = pointers(env);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's pipe ends are closed on this side by now: with out[1] or err[1] still open, the
  // reader would never see the output end.
  if (rc != 0) {
    for (int fd : {in[1], out[0], err[0], stop[0], stop[1]}) ::close(fd);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  std::unique_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->stopRead_ = stop[0];
  p->stopWrite_ = stop[1];
  const int inFd = in[1], outFd = out[0], errFd = err[0], stopFd = stop[0];
  p->reader_ = std::thread([raw = p.get(), input = options.input, inFd, outFd, errFd, stopFd] {
    raw->pump(input, inFd, outFd, errFd, stopFd);
  });
  return p;
}

// Feeds standard input and collects both outputs until they close or the owner stops us.
void Process::pump(std::string input, int inFd, int outFd, int errFd, int stopFd) {
  // A child that exits without reading its input must not kill the test with SIGPIPE: the
  // signal stays blocked in this thread and write() reports EPIPE instead.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  std::size_t sent = 0;
  if (input.empty()) closeFd(inFd);
  // A blocking write of a large input could stall while the child is itself stuck writing output
  // that nobody reads.
  if (inFd >= 0) ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  while (outFd >= 0 || errFd >= 0) {
    // poll() skips negative descriptors and leaves their revents at 0, so streams closed with
    // closeFd() drop out.
    pollfd fds[4] = {
        {outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[3].revents != 0) break;
    if (fds[2].revents != 0) {
      const ssize_t n = ::write(inFd, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) closeFd(inFd);
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up may still have data before it, and read()
      // returns 0 once that is used up.
      if (fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closeFd(i == 0 ? outFd : errFd);
        continue;
      }
      std::lock_guard lock(mu_);
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  }
  // The stop pipe stays open: the owner may still write to it, and closes it after joining.
  for (int* fd : {&inFd, &outFd, &errFd}) closeFd(*fd);
  std::lock_guard lock(mu_);
  outputClosed_ = true;
  changed_.notify_all();
}

bool Process::reap(std::chrono::milliseconds timeout) {
  if (reaped_) return true;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    // An error such as ECHILD counts as ended too, since asking again would not help. Once reaped,
    // the pid may be reused, which is why sendSignal() checks reaped_.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      reaped_ = true;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<ProcessResult> Process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (!reap(timeout)) return std::nullopt;
  ProcessResult result;
  if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  // What it wrote just before it ended may still be on its way through the pipes, even when
  // the end came close to the deadline. A program it started may hold the pipes for longer;
  // its output is then taken as it is.
  const auto outputDeadline = std::max(deadline, Clock::now() + std::chrono::seconds(2));
  std::unique_lock lock(mu_);
  // With a timeout of 5 s and an end at 4.9 s, output is awaited until about 6.9 s.
  changed_.wait_until(lock, outputDeadline, [&] { return outputClosed_; });
  result.out = out_;
  result.err = err_;
  return result;
}

void Process::sendSignal(int sig) {
  if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

std::string Process::outSoFar() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::errSoFar() {
  std::lock_guard lock(mu_);
  return err_;
}

bool Process::waitForOut(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Closed output ends the wait early, since the text cannot come any more; the second search,
  // still under the lock, tells which condition held.
  return changed_.wait_for(lock, timeout, [&] {
    return out_.find(text) != std::string::npos || outputClosed_;
  }) && out_.find(text) != std::string::npos;
}

Process::~Process() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    reap(std::chrono::milliseconds(10000));
  }
  // A program started by the child may hold the pipes open, so killing the child alone need not
  // end the reader.
  if (stopWrite_ >= 0) {
    const char wake = 0;
    [[maybe_unused]] const ssize_t n = ::write(stopWrite_, &wake, 1);
  }
  // Joins before the stop pipe is closed: a closed descriptor number could be reused while the
  // reader still polls it.
  if (reader_.joinable()) reader_.join();
  closeFd(stopWrite_);
  closeFd(stopRead_);
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::unique_ptr<Process> p = Process::start(argv, options);
  if (std::optional<ProcessResult> r = p->wait(options.timeout)) return *r;
  p->sendSignal(SIGKILL);
  // Collects what was written before the kill. A program that ended by itself just before the
  // signal keeps its own exit code, with timedOut set all the same.
  std::optional<ProcessResult> r = p->wait(std::chrono::milliseconds(10000));
  ProcessResult result = r.value_or(ProcessResult{});
  result.timedOut = true;
  return result;
}

}  // namespace qv7::test
