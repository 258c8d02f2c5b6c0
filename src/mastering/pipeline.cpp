// The mastering chain, stage by stage over whole signals: subsonic high-pass, tone bands,
// mono lows, analog stage between a gain staging to -16 LUFS and its undoing, glue
// compressor, loudness search with clipper and limiter, final true-peak trim, report.
// Every filter is zero-phase or delay-free, so the result lines up with the input sample
// for sample. The chain owns the audio it is given: once measured, its buffers become the
// working signal and are filtered in place (a caller that keeps its audio hands over a
// copy). Each intermediate signal is released as soon as the next one exists, and stages
// that own their input work on it in place.
#include "mastering/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/signal_memory.h"
#include "base/two_threads.h"
#include "base/version.h"
#include "dsp/biquad.h"
#include "dsp/common_true_peak.h"
#include "dsp/fine_true_peak.h"
#include "dsp/loudness.h"
#include "dsp/oversampling.h"
#include "mastering/analog_stage.h"
#include "mastering/glue_compressor.h"
#include "mastering/loudness_search.h"
#include "mastering/pipeline_steps.h"
#include "mastering/presets.h"
#include "wav/wav_writer.h"

namespace qv7 {
namespace {

constexpr double kButterworthQ = 0.7071067811865476;

// The chain's steps in order, with the share of a master's time each takes: tenths of a
// second on the five-minute club master (mastering_bench, progress listener on), the loudness
// search with room for its five passes. Steps a preset leaves out are passed over at once.
enum Step {
  kMeasureIn,
  kTruePeakIn,
  kSubsonic,
  kTone,
  kMonoLows,
  kStaging,
  kAnalog,
  kGlue,
  kSearch,
  kTrim,
  kTruePeakOut,
  kMeasureOut,
  kSteps
};
constexpr double kStepWeights[kSteps] = {4, 5, 5, 14, 3, 4, 65, 23, 130, 5, 5, 4};

// The share of the whole that step `step` stands for.
Progress stepProgress(const Progress& progress, Step step, double units = 1) {
  double total = 0, before = 0;
  for (int k = 0; k < kSteps; ++k) {
    total += kStepWeights[k];
    if (k < step) before += kStepWeights[k];
  }
  return progress.part(before / total, (before + kStepWeights[step]) / total, units);
}

// The channels are independent: one per thread. Two units of progress per sample each.
void filterBoth(Audio& audio, const Biquad& section, const Progress& progress = {}) {
  inParallel([&] { filtfiltInPlace(section, audio.L, progress); },
             [&] { filtfiltInPlace(section, audio.R, progress); });
}

// Below 120 Hz the side signal is taken away, so the lowest frequencies become mono. The
// channels turn into mid and side in place, so no third full-length buffer is needed; the
// per-sample steps run in two halves on two threads, the filter along the whole side.
void monoLows(Audio& audio, const Progress& progress) {
  const std::size_t n = audio.L.size();
  Signal& mid = audio.L;
  Signal& side = audio.R;
  inHalves(n, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const double l = audio.L[i], r = audio.R[i];
      mid[i] = (l + r) * 0.5;
      side[i] = (l - r) * 0.5;
    }
  });
  filtfiltInPlace(design("highpass", 120, static_cast<double>(audio.SR), 0, kButterworthQ), side,
                  progress);
  inHalves(n, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const double m = mid[i], s = side[i];
      audio.L[i] = m + s;
      audio.R[i] = m - s;
    }
  });
}

// Counts one unit of `progress` per frame.
bool allFinite(const Audio& audio, const Progress& progress) {
  bool finite = true;
  inCountedPieces(0, audio.L.size(), progress, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && finite; ++i) {
      finite = std::isfinite(audio.L[i]) && std::isfinite(audio.R[i]);
    }
  });
  return finite;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  const auto whole = ns / 1000000000;
  const auto rest = ns % 1000000000;
  return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

Result<Mastered> masterSteps(Audio&& input, std::string_view presetKey, const Progress& progress);

}  // namespace

Failure unmasterable(std::int64_t sampleRate, std::uint64_t frames) {
  // Below this rate the loudness weighting has no meaning, so neither has the search.
  if (sampleRate < kMinMeasurableRate) {
    return Error{"frecuencia de muestreo no admitida: " + std::to_string(sampleRate) +
                     " Hz (el m\u00ednimo es " + std::to_string(kMinMeasurableRate) + " Hz)",
                 nullptr};
  }
  // The result has the input's length: one that the output format cannot hold is refused
  // before the work rather than after it.
  return checkWAV24Size(frames);
}

// A cancel leaves the chain by an exception from its next block boundary, which unwinds
// every buffer on the way; here it becomes the error value.
Result<Mastered> master(Audio&& input, std::string_view presetKey, const Progress& progress) {
  if (Failure refused = unmasterable(input.SR, input.L.size())) return std::move(*refused);
  try {
    return masterSteps(std::move(input), presetKey, progress);
  } catch (const Cancelled&) {
    return Error{kCancelledMessage, nullptr};
  }
}

namespace {

Result<Mastered> masterSteps(Audio&& input, std::string_view presetKey, const Progress& progress) {
  const Preset preset = findPreset(presetKey).value_or(*findPreset(kDefaultPresetKey));
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t rate = input.SR;
  const double sr = static_cast<double>(rate);

  // Two more full-length buffers come later: the glue's detector level (whose block the
  // search's first result channel takes over), then the search's second channel. Their
  // pages are faulted in meanwhile, in that order, while the serial steps leave a core idle.
  const std::size_t channelBytes = input.L.size() * sizeof(double);
  signal_memory::prepare(channelBytes, 1);
  signal_memory::prepare(channelBytes, 2);
  const double samples = static_cast<double>(input.L.size());
  const double lufsIn = integratedLUFS(input, stepProgress(progress, kMeasureIn, samples));
  const double truePeakIn = fineTruePeakDB(input, stepProgress(progress, kTruePeakIn, 2 * samples));

  // Measured: from here on the input's buffers are the working signal.
  const Biquad subsonic = design("highpass", 18, sr, 0, kButterworthQ);
  Audio work = std::move(input);
  filterBoth(work, subsonic, stepProgress(progress, kSubsonic, 4 * samples));

  const Progress tone = stepProgress(progress, kTone, 4 * samples * kToneBands.size());
  for (const ToneBand& band : kToneBands) {
    const double gain = preset.*band.gain;
    if (!bandApplies(gain, band.frequency, sr)) continue;
    // The zero-phase pass applies the section twice: half the gain each way.
    filterBoth(work, design(band.kind, band.frequency, sr, gain * 0.5, band.q), tone);
  }
  tone.reach(1);
  monoLows(work, stepProgress(progress, kMonoLows, 2 * samples));

  // The analog stage's curve is voiced for material at about -16 LUFS.
  const Progress staged = stepProgress(progress, kStaging, 3 * samples);
  const double staging = stagingGain(integratedLUFS(work, staged));
  scale(work, staging, staged);
  const Progress analog = stepProgress(progress, kAnalog);
  analogStage(work, preset.Drive, analog.part(0, 0.96));
  scale(work, 1 / staging, analog.part(0.96, 1, 2 * samples));
  analog.reach(1);

  const Progress glue = stepProgress(progress, kGlue);
  const double glueMax = glueCompressor(work, preset.Glue, glue.part(0, 0.95));
  if (!allFinite(work, glue.part(0.95, 1, samples))) return Error{"procesado no finito", nullptr};
  glue.reach(1);

  Searched searched = loudnessSearch(std::move(work), preset, stepProgress(progress, kSearch));
  Audio result = std::move(searched.audio);
  // Untrimmed, the result's true peak is the one just measured.
  const Progress trimmed = stepProgress(progress, kTrim, 6 * samples);
  const double peakBeforeTrim = fineTruePeakDB(result, trimmed);
  // The common meters read some masters higher than they are: the trim holds their reading
  // under the ceiling too.
  const double commonBeforeTrim = commonTruePeakDB(result, trimmed);
  const double trim = trimGain(std::max(peakBeforeTrim, commonBeforeTrim), preset.Ceiling);
  if (trim != 1) scale(result, trim, trimmed);

  Report report{};
  report.Engine = "QV7 RENDER ENGINE " + std::string(engineVersion);
  report.Preset = preset.Label;
  report.SampleRate = rate;
  report.Seconds = roundReport(static_cast<double>(result.L.size()) / sr);
  report.LUFSIn = roundReport(lufsIn);
  report.TruePeakIn = roundReport(truePeakIn);
  const Progress peakOut = stepProgress(progress, kTruePeakOut, 2 * samples);
  report.TruePeak = roundReport(trim == 1 ? peakBeforeTrim : fineTruePeakDB(result, peakOut));
  peakOut.reach(1);
  // Untrimmed, the result is the last search pass's, whose loudness the pass measured on the
  // same samples in the same order.
  report.LUFS =
      roundReport(trim == 1 && searched.lufs
                      ? *searched.lufs
                      : integratedLUFS(result, stepProgress(progress, kMeasureOut, samples)));
  report.GlueMaxDB = roundReport(glueMax);
  report.LimiterMaxDB = roundReport(searched.limiterDB);
  report.ProcessSeconds = roundReport(secondsSince(started));
  progress.reach(1);
  return Mastered{std::move(result), std::move(report)};
}

}  // namespace

Result<Mastered> master(const Audio& audio, std::string_view presetKey, const Progress& progress) {
  // Refused before the copy is made.
  if (Failure refused = unmasterable(audio.SR, audio.L.size())) return std::move(*refused);
  return master(Audio(audio), presetKey, progress);
}

}  // namespace qv7
