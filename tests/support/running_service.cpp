#include "support/running_service.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/eventually.h"
#include "support/http_client.h"

namespace qv7::test {

namespace fs = std::filesystem;

// Part of the first line a started service logs.
constexpr const char* startBanner = " en marcha \u00b7 ";

bool waitPortFree(std::chrono::milliseconds timeout) {
  return eventually([] { return !portAccepts(); }, timeout, 20ms);
}

BrowserSpy::BrowserSpy() : dir_(scratch_.path()) {
  const fs::path script = dir_ / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> '" << (dir_ / "calls").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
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
  return eventually([&] { return calls().size() >= n; }, timeout, 20ms);
}

RunningService::RunningService(std::vector<std::string> args, ProcessOptions options) {
  args.insert(args.begin(), QV7_BINARY);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    // Another program (a previous test, another build's tests) may still hold the port a
    // while.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!waitPortFree(left)) throw std::runtime_error("port 8766 is still taken");
    process_ = Process::start(args, options);
    // Only the program that holds the port logs the banner, and it listens before it does:
    // an answer on the port alone could come from another program that took it meanwhile.
    if (process_->waitForOut(startBanner, 20s)) return;
    // A start that found the port taken again ends without a banner; anything else is a
    // failure to start.
    const auto ended = process_->wait(5s);
    const bool lostThePort = ended && ended->exitCode == 0 && ended->out.empty();
    if (!lostThePort || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the service did not start: " + process_->outSoFar() +
                               process_->errSoFar());
    }
  }
}

RunningService::~RunningService() {
  process_->sendSignal(SIGKILL);
  process_->wait(5s);
  waitPortFree(5s);
}

bool slotBusy() {
  const auto r = exchange(rawRequest("GET", "/health"));
  return r && r->body.find("\"busy\":true") != std::string::npos;
}

ProcessResult runEngine(std::vector<std::string> args, ProcessOptions options) {
  args.insert(args.begin(), QV7_BINARY);
  options.timeout = 15s;
  return runProcess(args, options);
}

}  // namespace qv7::test
