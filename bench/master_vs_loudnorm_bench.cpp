// The whole program mastering the synthetic mix in file mode, per preset, next to ffmpeg's
// loudnorm filter (single pass and two passes) on the same 16-bit WAV in the same run.
// loudnorm writes the input's rate (-ar 44100, 24-bit), as the program does: left to
// itself it would write 192 kHz, which costs it about three times as much. The programs
// take turns, round after round, so a change in the machine's load falls on all of them;
// each ratio is taken within one round. Each run is a child process, so its peak resident
// memory (ru_maxrss from wait4) belongs to that master alone.
//
//   master_vs_loudnorm_bench [--minutes M] [--rounds R] [--binary PATH]
//                            [--presets club,stream,...] [--no-ffmpeg] [--with-192k]
//                            [--keep DIR]
//
// Prints, per run: wall and CPU seconds, peak memory in bytes per stereo frame, the
// realtime factor, the ratio to loudnorm's single and two passes in the same round, and a
// hash of the written WAV (the same mix and preset must always give the same hash); then
// per program the median over the rounds. --with-192k adds loudnorm's own default (192 kHz
// output) to each round, labelled, for comparison with earlier notes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/music_mix.h"

extern char** environ;

namespace {

struct Run {
  double wall = 0, cpu = 0;
  long maxrssKiB = 0;
  int status = -1;
};

// No display: the program reports on stderr instead of opening a dialog.
std::vector<char*> quietEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "WAYLAND_DISPLAY=", 16) == 0)
      continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

Run spawnAndWait(const std::vector<std::string>& args, const std::string& stderrPath) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> env = quietEnvironment();
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.maxrssKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

void put16(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The mix as 16-bit stereo PCM, the most common upload.
void writeMix(const std::string& path, double seconds) {
  const qv7::Audio mix = qv7::testing::musicMix(seconds);
  const std::size_t frames = mix.L.size();
  std::string out;
  out.reserve(44 + 4 * frames);
  out += "RIFF";
  put16(out, static_cast<std::uint32_t>(36 + 4 * frames), 4);
  out += "WAVEfmt ";
  put16(out, 16, 4);
  put16(out, 1, 2);
  put16(out, 2, 2);
  put16(out, static_cast<std::uint32_t>(mix.SR), 4);
  put16(out, static_cast<std::uint32_t>(mix.SR * 4), 4);
  put16(out, 4, 2);
  put16(out, 16, 2);
  out += "data";
  put16(out, static_cast<std::uint32_t>(4 * frames), 4);
  auto sample = [](double v) {
    const double s = std::round(std::fmax(-1.0, std::fmin(1.0, v)) * 32767.0);
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));
  };
  for (std::size_t i = 0; i < frames; ++i) {
    put16(out, sample(mix.L[i]), 2);
    put16(out, sample(mix.R[i]), 2);
  }
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

// A number after "key" : " in loudnorm's JSON summary.
std::optional<std::string> jsonValue(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\"" + key + "\"");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t open = text.find('"', text.find(':', at) + 1);
  const std::size_t close = text.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  return text.substr(open + 1, close - open - 1);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void printRun(const char* label, const Run& r, double frames) {
  std::printf("%-26s wall %7.2f s  cpu %7.2f s  peak %6.1f B/frame  status %d\n", label, r.wall,
              r.cpu, static_cast<double>(r.maxrssKiB) * 1024 / frames, r.status);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is known
  double minutes = 5;
  int rounds = 3;
  std::string binary = QV7_BINARY;
  std::string presetList = "club,stream,dynamic,loud";
  bool ffmpeg = true;
  bool with192k = false;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--minutes" && i + 1 < argc)
      minutes = std::atof(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--binary" && i + 1 < argc)
      binary = argv[++i];
    else if (a == "--presets" && i + 1 < argc)
      presetList = argv[++i];
    else if (a == "--no-ffmpeg")
      ffmpeg = false;
    else if (a == "--with-192k")
      with192k = true;
    else if (a == "--keep" && i + 1 < argc)
      keep = argv[++i];
    else if (a.rfind("--benchmark", 0) == 0)
      continue;  // `make bench` style flags
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  std::string dir = keep;
  if (dir.empty()) {
    char pattern[] = "/tmp/qv7-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    dir = pattern;
  }
  const std::string input = dir + "/mix.wav";
  const double seconds = minutes * 60;
  writeMix(input, seconds);
  const double frames = std::round(seconds * 44100);
  const double audioSeconds = frames / 44100;
  const std::string rate = "44100";  // the mix's rate: loudnorm writes it back out
  std::printf("%.1f min of 44.1 kHz 16-bit stereo (%.0f frames), program %s, %d round(s)\n",
              minutes, frames, binary.c_str(), rounds);

  std::vector<std::string> presetNames;
  {
    std::stringstream presets(presetList);
    std::string preset;
    while (std::getline(presets, preset, ',')) presetNames.push_back(preset);
  }
  // Wall seconds and ratios per program over the rounds.
  std::map<std::string, std::vector<double>> walls, perSingle, perTwo;
  std::map<std::string, double> peak;
  int failures = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("-- round %d\n", round);
    Run single, twoPass;
    if (ffmpeg) {
      single = spawnAndWait(
          {"ffmpeg", "-nostdin", "-hide_banner", "-y", "-i", input, "-af", "loudnorm=I=-14:TP=-1",
           "-ar", rate, "-c:a", "pcm_s24le", dir + "/loudnorm1.wav"},
          dir + "/ffmpeg1.log");
      printRun("ffmpeg loudnorm 1 pass", single, frames);
      walls["ffmpeg loudnorm 1 pass"].push_back(single.wall);
      peak["ffmpeg loudnorm 1 pass"] = static_cast<double>(single.maxrssKiB) * 1024 / frames;
    }
    for (const std::string& preset : presetNames) {
      const Run r = spawnAndWait({binary, "--file", input, preset}, dir + "/" + preset + ".log");
      const std::string output = dir + "/mix-qv7-" + preset + ".wav";
      const std::string written = readFile(output);
      std::printf("%-26s wall %7.2f s  cpu %7.2f s  peak %6.1f B/frame  %6.1fx realtime",
                  preset.c_str(), r.wall, r.cpu, static_cast<double>(r.maxrssKiB) * 1024 / frames,
                  audioSeconds / r.wall);
      if (ffmpeg && single.wall > 0) {
        std::printf("  /1pass %.2f", r.wall / single.wall);
        perSingle[preset].push_back(r.wall / single.wall);
      }
      std::printf("  hash %016llx  status %d\n", static_cast<unsigned long long>(fnv1a(written)),
                  r.status);
      walls[preset].push_back(r.wall);
      peak[preset] = std::max(peak[preset], static_cast<double>(r.maxrssKiB) * 1024 / frames);
      if (r.status != 0) ++failures;
      std::remove(output.c_str());
    }
    if (ffmpeg) {
      const Run measure =
          spawnAndWait({"ffmpeg", "-nostdin", "-hide_banner", "-y", "-i", input, "-af",
                        "loudnorm=I=-14:TP=-1:print_format=json", "-f", "null", "-"},
                       dir + "/ffmpeg2a.log");
      const std::string summary = readFile(dir + "/ffmpeg2a.log");
      std::string filter = "loudnorm=I=-14:TP=-1";
      const char* keys[][2] = {{"input_i", "measured_I"},
                               {"input_tp", "measured_TP"},
                               {"input_lra", "measured_LRA"},
                               {"input_thresh", "measured_thresh"},
                               {"target_offset", "offset"}};
      for (auto& k : keys) {
        if (auto v = jsonValue(summary, k[0])) filter += std::string(":") + k[1] + "=" + *v;
      }
      filter += ":linear=true";
      const Run apply =
          spawnAndWait({"ffmpeg", "-nostdin", "-hide_banner", "-y", "-i", input, "-af", filter,
                        "-ar", rate, "-c:a", "pcm_s24le", dir + "/loudnorm2.wav"},
                       dir + "/ffmpeg2b.log");
      twoPass.wall = measure.wall + apply.wall;
      twoPass.cpu = measure.cpu + apply.cpu;
      twoPass.maxrssKiB = std::max(measure.maxrssKiB, apply.maxrssKiB);
      twoPass.status = measure.status != 0 ? measure.status : apply.status;
      printRun("ffmpeg loudnorm 2 pass", twoPass, frames);
      walls["ffmpeg loudnorm 2 pass"].push_back(twoPass.wall);
      for (const std::string& preset : presetNames) {
        if (twoPass.wall > 0 && !walls[preset].empty())
          perTwo[preset].push_back(walls[preset].back() / twoPass.wall);
      }
      if (with192k) {
        const Run wide =
            spawnAndWait({"ffmpeg", "-nostdin", "-hide_banner", "-y", "-i", input, "-af",
                          "loudnorm=I=-14:TP=-1", "-c:a", "pcm_s24le", dir + "/loudnorm192k.wav"},
                         dir + "/ffmpeg192k.log");
        printRun("ffmpeg loudnorm 1 pass 192k", wide, frames);
        walls["ffmpeg loudnorm 1 pass 192k"].push_back(wide.wall);
      }
    }
  }

  std::printf("-- medians over %d round(s)\n", rounds);
  for (const auto& [name, w] : walls) {
    std::printf("%-26s wall %7.2f s", name.c_str(), median(w));
    if (peak.count(name)) std::printf("  peak %6.1f B/frame", peak[name]);
    if (perSingle.count(name)) std::printf("  /1pass %.2f", median(perSingle[name]));
    if (perTwo.count(name)) std::printf("  /2pass %.2f", median(perTwo[name]));
    std::printf("\n");
  }
  if (keep.empty()) {
    for (const char* f : {"/mix.wav", "/loudnorm1.wav", "/loudnorm2.wav", "/loudnorm192k.wav",
                          "/ffmpeg1.log", "/ffmpeg2a.log", "/ffmpeg2b.log", "/ffmpeg192k.log"})
      std::remove((dir + f).c_str());
    for (const std::string& preset : presetNames)
      std::remove((dir + "/" + preset + ".log").c_str());
    rmdir(dir.c_str());
  }
  return failures == 0 ? 0 : 1;
}
