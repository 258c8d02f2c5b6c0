// WAV input and output at the size of a typical song: five minutes of 44.1 kHz stereo.
// Reported per frame, so longer files scale from these numbers.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "app/file_io.h"
#include "wav/uniform_draws.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

using qv7::Bytes;

namespace {

constexpr std::size_t kFrames = 5 * 60 * 44100;

void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putText(Bytes& out, const char* text) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
}

std::int16_t tone(std::size_t i, double hz) {
  return static_cast<std::int16_t>(std::lround(
      20000.0 * std::sin(hz * 2.0 * std::numbers::pi * static_cast<double>(i) / 44100.0)));
}

// A 16-bit stereo PCM file with a 440 Hz tone left and 660 Hz right.
Bytes songFile() {
  Bytes b;
  b.reserve(44 + 4 * kFrames);
  putText(b, "RIFF");
  put32(b, static_cast<std::uint32_t>(36 + 4 * kFrames));
  putText(b, "WAVE");
  putText(b, "fmt ");
  put32(b, 16);
  put32(b, 1 | (2 << 16));  // integer PCM, two channels
  put32(b, 44100);
  put32(b, 44100 * 4);
  put32(b, 4 | (16 << 16));  // block align, bits per sample
  putText(b, "data");
  put32(b, static_cast<std::uint32_t>(4 * kFrames));
  for (std::size_t i = 0; i < kFrames; ++i) {
    for (std::int16_t s : {tone(i, 440.0), tone(i, 660.0)}) {
      b.push_back(static_cast<std::uint8_t>(s));
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
  }
  return b;
}

void perFrame(benchmark::State& state) {
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(kFrames) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadWAV16Stereo5Min(benchmark::State& state) {
  const Bytes file = songFile();
  for (auto _ : state) {
    auto audio = qv7::readWAV(file);
    benchmark::DoNotOptimize(audio);
  }
  perFrame(state);
}
BENCHMARK(BM_ReadWAV16Stereo5Min)->Unit(benchmark::kMillisecond);

void BM_WriteWAV24Stereo5Min(benchmark::State& state) {
  const qv7::Audio audio = std::move(qv7::readWAV(songFile())).value();
  for (auto _ : state) {
    auto bytes = qv7::writeWAV24(audio);
    benchmark::DoNotOptimize(bytes);
  }
  perFrame(state);
}
BENCHMARK(BM_WriteWAV24Stereo5Min)->Unit(benchmark::kMillisecond);

// The encoded file onto the disk, durable and in place: the file in the temporary folder
// that the result of this benchmark program names. First encoded whole and then written,
// then encoded a piece at a time (of the size given, in bytes) straight into the file, each
// piece on its way to the disk while the next is encoded.
std::string outputFile() {
  return (std::filesystem::temp_directory_path() / "qv7-wav-bench-out.wav").string();
}

void BM_WAV24FileEncodedWholeThenWritten(benchmark::State& state) {
  const qv7::Audio audio = std::move(qv7::readWAV(songFile())).value();
  const std::string path = outputFile();
  for (auto _ : state) {
    const auto bytes = qv7::writeWAV24(audio);
    if (qv7::writeWholeFile(path, bytes.value())) state.SkipWithError("write failed");
  }
  std::filesystem::remove(path);
  perFrame(state);
}
BENCHMARK(BM_WAV24FileEncodedWholeThenWritten)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WAV24FileEncodedIntoTheFile(benchmark::State& state) {
  const qv7::Audio audio = std::move(qv7::readWAV(songFile())).value();
  const std::string path = outputFile();
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const qv7::Failure failed = qv7::writeFileInPieces(
        path, qv7::wav24FileSize(audio.L.size()),
        [&](const qv7::PieceSink& put) { return qv7::writeWAV24InPieces(audio, piece, put); });
    if (failed) state.SkipWithError("write failed");
  }
  std::filesystem::remove(path);
  perFrame(state);
}
BENCHMARK(BM_WAV24FileEncodedIntoTheFile)
    ->Arg(1 << 18)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor under the writer: the four draws each frame needs, nothing else, in the
// writer's batches.
void BM_DitherDrawsAlone(benchmark::State& state) {
  std::vector<double> batch(4 * 32768);
  for (auto _ : state) {
    qv7::UniformDraws draws;
    for (std::size_t i = 0; i < 4 * kFrames; i += batch.size()) {
      draws.fill(batch.data(), std::min(batch.size(), 4 * kFrames - i));
      benchmark::DoNotOptimize(batch.data());
    }
  }
  perFrame(state);
}

// The same draws from the library's generator, one call each, as the writer made them
// before.
void BM_DitherDrawsOneByOne(benchmark::State& state) {
  for (auto _ : state) {
    std::mt19937_64 gen(9);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 4 * kFrames; ++i) sum += gen() >> 1;
    benchmark::DoNotOptimize(sum);
  }
  perFrame(state);
}
BENCHMARK(BM_DitherDrawsOneByOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DitherDrawsAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
