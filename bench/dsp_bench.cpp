// DSP primitives on five minutes of 44.1 kHz stereo. The "per_sample" counter is the time
// per input sample of one channel for the one-channel primitives, and per stereo frame for
// true peak and loudness.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "dsp/biquad.h"
#include "dsp/loudness.h"
#include "dsp/oversampling.h"
#include "dsp/running_filters.h"

namespace qv7 {

// Times the signal-processing primitives one by one on a shared synthetic stereo recording. Each
// benchmark fetches the recording through material(), repeats one call in its timed loop and,
// apart from the filter design one, hands the recording's length to perSample, which turns the
// loop's time into a cost per sample. Filters and other inputs a benchmark needs are prepared
// before its loop, so they stay out of the figure. main builds the recording first, because the
// first caller of material() pays for generating it.
constexpr std::int64_t kRate = 44100;
constexpr std::size_t kFrames = 5 * 60 * kRate;

// Music-like test material: a few tones under noise, slowly changing in level.
const Audio& material() {
  // Generated once, on the first call, and only read afterwards, so the benchmarks share identical
  // input whichever of them a filter selects.
  static const Audio audio = [] {
    // The fixed seed makes the noise repeat from run to run, which keeps timings comparable.
    std::mt19937_64 rng(44100);
    std::normal_distribution<double> noise(0.0, 0.05);
    Audio a{Signal(kFrames), Signal(kFrames), kRate};
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // The level swings between 0.1 and 0.9 with a period of 20 s, so the loudness and percentile
      // code sees loud and soft stretches.
      const double level = 0.5 + 0.4 * std::sin(2 * std::numbers::pi * 0.05 * t);
      const double tone = 0.3 * std::sin(2 * std::numbers::pi * 110 * t) +
                          0.1 * std::sin(2 * std::numbers::pi * 2500 * t);
      // Left draws its noise before right in every frame; swapping the two lines would change the
      // material. The channels share the tone but not the noise.
      a.L[i] = level * (tone + noise(rng));
      a.R[i] = level * (tone * 0.9 + noise(rng));
    }
    return a;
  }();
  return audio;
}

namespace {

void perSample(benchmark::State& state, std::size_t samples) {
  // The rate flag multiplies the count by the iterations and divides by the elapsed time; the
  // invert flag flips that into seconds per sample. One iteration of 132.3 ms over 13,230,000
  // samples gives 10 ns.
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(samples),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Design(benchmark::State& state) {
  double f = 100;
  for (auto _ : state) {
    benchmark::DoNotOptimize(design("lowshelf", f, 44100, 3.0, 0.7));
    // Moves the frequency a little each time, so no two calls get the same arguments and the
    // design can't be computed once and reused.
    f += 1e-3;
  }
}

void BM_Lfilter(benchmark::State& state) {
  const Biquad q = design("peak", 1000, kRate, 3.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(forwardPass(q, material().L));
  perSample(state, kFrames);
}

void BM_Filtfilt(benchmark::State& state) {
  const Biquad q = design("highpass", 18, kRate, 0.0, 0.7071);
  for (auto _ : state) benchmark::DoNotOptimize(filtfilt(q, material().L));
  perSample(state, kFrames);
}

void BM_Upsample4(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(upsample4(material().L));
  perSample(state, kFrames);
}

void BM_Downsample4(benchmark::State& state) {
  const Signal high = upsample4(material().L);
  for (auto _ : state) benchmark::DoNotOptimize(downsample4(high));
  // Divides by kFrames, not by the length of the upsampled input.
  perSample(state, kFrames);  // per output sample, at the base rate
}

void BM_Oversampled(benchmark::State& state) {
  // The figure includes the tanh calls made on the oversampled signal.
  for (auto _ : state)
    benchmark::DoNotOptimize(oversampled(material().L, [](double u) { return std::tanh(u); }));
  perSample(state, kFrames);
}

void BM_TruePeakPerSample(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(truePeakPerSample(material().L, material().R));
  perSample(state, kFrames);
}

void BM_TruePeakDB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(truePeakDB(material()));
  perSample(state, kFrames);
}

void BM_KWeight(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kWeight(material().L, kRate));
  perSample(state, kFrames);
}

void BM_IntegratedLUFS(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(integratedLUFS(material()));
  perSample(state, kFrames);
}

void BM_UniformFilter(benchmark::State& state) {
  // The window length in samples, from the Arg values at registration.
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(uniformFilter(material().L, size));
  perSample(state, kFrames);
}

void BM_MinimumFilter(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(minimumFilter(material().L, size));
  perSample(state, kFrames);
}

void BM_Percentile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(percentile(material().L, 85));
  perSample(state, kFrames);
}

// Whole-recording primitives run a handful of times: each call takes up to seconds.
BENCHMARK(BM_Design);
BENCHMARK(BM_Lfilter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Filtfilt)->Unit(benchmark::kMillisecond)->Iterations(3);
// With a single iteration nothing is averaged; repetitions are needed to see the spread.
BENCHMARK(BM_Upsample4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Downsample4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Oversampled)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TruePeakPerSample)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TruePeakDB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KWeight)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IntegratedLUFS)->Unit(benchmark::kMillisecond)->Iterations(3);
// Windows of 10 ms and 1 s at 44.1 kHz; comparing the two shows how the cost depends on window
// length.
BENCHMARK(BM_UniformFilter)->Arg(441)->Arg(44100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MinimumFilter)->Arg(441)->Arg(44100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Percentile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qv7

int main(int argc, char** argv) {
  qv7::material();  // built once, outside every timing
  benchmark::Initialize(&argc, argv);
  // Must follow Initialize, which removes the flags it knows from argv; whatever remains is
  // reported and ends the program with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
