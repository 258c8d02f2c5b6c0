// Peak resident memory of the running service while it masters one upload over HTTP.
// Each preset gets a fresh service process (its peak, VmHWM, only ever grows), started in
// the background on port 8766; the synthetic mix goes up as 16-bit stereo, the mastered
// WAV comes back, and the peak is read from /proc before the service is asked to quit.
//
//   service_memory_bench [--minutes M] [--binary PATH] [--presets club,stream,...]
//
// Prints, per preset: the idle and peak resident memory, the peak per stereo frame (whole
// and above idle), the request's wall time and the answer's status. Refuses to start while
// something else holds the port.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/music_mix.h"
#include "support/wav_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A "VmHWM:" or "VmRSS:" line of /proc/<pid>/status, in bytes; -1 when unreadable.
double statusBytes(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) * 1024;
  }
  return -1;
}

pid_t startService(const std::string& binary) {
  std::vector<std::string> args = {binary, "--background"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed != 0 ? -1 : pid;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  double minutes = 3;
  std::string binary = QV7_BINARY;
  std::string presetList = "club";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--minutes" && i + 1 < argc)
      minutes = std::atof(argv[++i]);
    else if (a == "--binary" && i + 1 < argc)
      binary = argv[++i];
    else if (a == "--presets" && i + 1 < argc)
      presetList = argv[++i];
    else if (a.rfind("--benchmark", 0) == 0)
      continue;  // `make bench` style flags
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (qv7::test::portAccepts()) {
    std::fprintf(stderr, "port 8766 is in use: not measuring next to another service\n");
    return 1;
  }

  std::string body;
  double frames = 0;
  {
    const qv7::Audio mix = qv7::testing::musicMix(minutes * 60);
    frames = static_cast<double>(mix.frames());
    const qv7::Bytes wav = qv7::fixture::makeWAV16(mix);
    body.assign(wav.begin(), wav.end());
  }
  std::printf("%.1f min of 44.1 kHz 16-bit stereo (%.0f frames, %zu bytes), program %s\n", minutes,
              frames, body.size(), binary.c_str());

  std::stringstream presets(presetList);
  std::string preset;
  int failures = 0;
  while (std::getline(presets, preset, ',')) {
    const pid_t pid = startService(binary);
    if (pid < 0) {
      std::fprintf(stderr, "cannot start %s\n", binary.c_str());
      return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!qv7::test::portAccepts() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    const double idle = statusBytes(pid, "VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const auto answer = qv7::test::exchange(
        qv7::test::rawRequest("POST", "/master?preset=" + preset, {}, body), 1800s);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = statusBytes(pid, "VmHWM:");
    qv7::test::exchange(qv7::test::rawRequest("POST", "/quit"), 10s);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const int code = answer ? answer->status : 0;
    std::printf(
        "%-8s idle %7.1f MB  peak %7.1f MB  %6.1f B/frame  %6.1f B/frame above idle  "
        "wall %7.2f s  status %d\n",
        preset.c_str(), idle / 1e6, peak / 1e6, peak / frames, (peak - idle) / frames, wall, code);
    if (code != 200) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
