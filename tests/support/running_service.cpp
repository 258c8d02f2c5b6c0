#include "support/running_service.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/http_client.h"

namespace qv7::test {

namespace fs = std::filesystem;

bool waitPortFree(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (portAccepts()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

BrowserSpy::BrowserSpy() {
  char tmpl[] = "/tmp/qv7-browser-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  const fs::path script = dir_ / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << (dir_ / "calls").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
}

BrowserSpy::~BrowserSpy() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

ProcessOptions BrowserSpy::options() const {
  const char* path = std::getenv("PATH");
  ProcessOptions o;
  o.setEnv = {"PATH=" + dir_.string() + ":" + (path ? path : "/usr/bin:/bin")};
  return o;
}

std::vector<std::string> BrowserSpy::calls() const {
  std::ifstream in(dir_ / "calls");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool BrowserSpy::waitForCalls(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (calls().size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

RunningService::RunningService(std::vector<std::string> args, ProcessOptions options) {
  // Another program (a previous test, another build) may still hold the port a while.
  if (!waitPortFree(30s)) throw std::runtime_error("port 8766 is still taken");
  args.insert(args.begin(), QV7_BINARY);
  process_ = Process::start(args, options);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!portAccepts()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the service did not start: " + process_->outSoFar() +
                               process_->errSoFar());
    }
    std::this_thread::sleep_for(10ms);
  }
}

RunningService::~RunningService() {
  process_->sendSignal(SIGKILL);
  process_->wait(5s);
  waitPortFree(5s);
}

ProcessResult runEngine(std::vector<std::string> args, ProcessOptions options) {
  args.insert(args.begin(), QV7_BINARY);
  options.timeout = 15s;
  return runProcess(args, options);
}

}  // namespace qv7::test
