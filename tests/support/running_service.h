// The real engine in service mode for end-to-end tests: started with the given arguments,
// ready once it has logged its start banner (it then holds port 8766 and listens), and
// always gone (killed if need be) when the object ends, so that a failed test never leaves
// a server behind for the next one.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_dir.h"

namespace qv7::test {

// Waits until nothing accepts on port 8766; false after `timeout`.
bool waitPortFree(std::chrono::milliseconds timeout);

// A stand-in for the desktop's URL opener ("xdg-open") that records each call, one line of
// arguments per call. `options()` puts it first on the program's search path.
class BrowserSpy {
 public:
  BrowserSpy();
  ProcessOptions options() const;
  std::vector<std::string> calls() const;
  // Waits until at least `n` calls are recorded.
  bool waitForCalls(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  ScratchDir scratch_{"qv7-browser"};
  std::filesystem::path dir_;
};

class RunningService {
 public:
  explicit RunningService(std::vector<std::string> args = {"--background"},
                          ProcessOptions options = {});
  ~RunningService();

  Process& process() { return *process_; }
  // Waits for the process to end by itself.
  std::optional<ProcessResult> wait(std::chrono::milliseconds timeout) {
    return process_->wait(timeout);
  }

 private:
  std::unique_ptr<Process> process_;
};

// Whether the running service's status query says that a master holds the slot.
bool slotBusy();

// Runs the program to its end (for the second-start outcomes).
ProcessResult runEngine(std::vector<std::string> args, ProcessOptions options = {});

}  // namespace qv7::test
