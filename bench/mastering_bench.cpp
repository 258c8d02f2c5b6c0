// The whole mastering chain on five minutes of 44.1 kHz stereo (the synthetic music mix of
// the tests), once per preset. Besides the wall time it reports memory in bytes per stereo
// frame: "baseline" is the resident size before the run (mostly the input mix, 16 bytes a
// frame), "peak" the high-water mark during it (getrusage ru_maxrss, restarted before each
// preset through /proc/self/clear_refs). Run one preset per process
// (--benchmark_filter=club) for a peak that owes nothing to earlier runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "mastering/pipeline.h"
#include "support/music_mix.h"

namespace qv7 {
namespace {

// QV7_BENCH_MINUTES in the environment sets another length (the progress gaps of an
// hour-long master, for one).
double seconds() {
  const char* minutes = std::getenv("QV7_BENCH_MINUTES");
  return minutes ? 60 * std::atof(minutes) : 5 * 60;
}
const double kSeconds = seconds();

const Audio& mix() {
  static const Audio audio = testing::musicMix(kSeconds, 44100);
  return audio;
}

double peakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024;  // reported in KiB on Linux
}

double residentBytes() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Restarts the high-water mark at the current resident size (Linux only).
void restartPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_Master(benchmark::State& state, const char* key) {
  const Audio& in = mix();
  const double frames = static_cast<double>(in.L.size());
  const double baseline = residentBytes();
  restartPeak();
  for (auto _ : state) {
    Result<Mastered> r = master(in, key);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["baseline_B_per_frame"] = baseline / frames;
  state.counters["peak_B_per_frame"] = peakBytes() / frames;
  state.counters["x_realtime"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The club master with someone following its progress, as file mode and the service do:
// besides the time, the longest wait between two reports and the number of reports. Against
// BM_Master/club it shows what listening costs; the stage weights of the progress come from
// the times between its reports. "longest_after" is the figure the longest wait followed.
// The audio is handed over, as file mode and the service do, its copy made beforehand.
void BM_MasterFollowed(benchmark::State& state) {
  double longest = 0, reports = 0, after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Audio in = mix();
    state.ResumeTiming();
    auto last = std::chrono::steady_clock::now();
    double figure = 0;
    const Progress progress([&](double f) {
      const auto now = std::chrono::steady_clock::now();
      const double gap = std::chrono::duration<double>(now - last).count();
      if (gap > longest) {
        longest = gap;
        after = figure;
      }
      last = now;
      figure = f;
      reports += 1;
    });
    Result<Mastered> r = master(std::move(in), "club", progress);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["longest_gap_s"] = longest;
  state.counters["reports"] = reports;
  state.counters["longest_after"] = after;
}

BENCHMARK(BM_MasterFollowed)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK_CAPTURE(BM_Master, club, "club")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Master, stream, "stream")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Master, dynamic, "dynamic")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Master, loud, "loud")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace qv7

BENCHMARK_MAIN();
