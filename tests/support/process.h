// Runs a program the way a user or the desktop would: argv as given (no shell), its own
// environment and working folder, standard output and error captured, a time limit.
//
//   test::ProcessOptions options;
//   options.unsetEnv = {"DISPLAY"};
//   auto r = test::runProcess({QV7_BINARY, "tema.wav"}, options);
//   EXPECT_EQ(r.exitCode, 0) << r.err;
//
// A long-running program (a server) is started with `Process::start`, talked to, then
// waited for or stopped; its output is read all along so it never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv7::test {

struct ProcessOptions {
  std::string workingDir;                    // empty: the caller's
  std::vector<std::string> setEnv;           // "NAME=value", replacing any inherited NAME
  std::vector<std::string> unsetEnv;         // names removed from the inherited environment
  std::string input;                         // written to standard input, which is then closed
  std::chrono::milliseconds timeout{60000};  // for `runProcess`: killed when exceeded
  // When >= 0: the child's standard output is this descriptor (a pipe nobody reads, say)
  // instead of one captured here.
  int standardOutput = -1;
};

struct ProcessResult {
  int exitCode = -1;      // -1 when it did not exit normally (signal, timeout)
  int signal = 0;         // the signal that ended it, if any
  bool timedOut = false;  // killed by the time limit
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
};

class Process {
 public:
  // Starts argv[0] (looked up on PATH when it has no "/"). Throws std::runtime_error when
  // the program cannot be started.
  static std::unique_ptr<Process> start(const std::vector<std::string>& argv,
                                        const ProcessOptions& options = {});
  ~Process();  // kills and reaps the process if it is still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the process has ended and its output is closed, at most `timeout`;
  // nullopt when it is still running then.
  std::optional<ProcessResult> wait(std::chrono::milliseconds timeout);

  // Sends `sig` (SIGTERM, SIGKILL, ...) if the process is still running.
  void sendSignal(int sig);

  // Output so far; waits up to `timeout` until it contains `text`, returning whether it does.
  std::string outSoFar();
  std::string errSoFar();
  bool waitForOut(const std::string& text, std::chrono::milliseconds timeout);

 private:
  Process() = default;
  void pump(std::string input, int inFd, int outFd, int errFd, int stopFd);
  bool reap(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;  // written to make the reader thread give up on open pipes
  bool reaped_ = false;
  int status_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool outputClosed_ = false;
  std::string out_, err_;
};

// Starts, waits up to `options.timeout` (then kills with SIGKILL), and returns the outcome.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace qv7::test
