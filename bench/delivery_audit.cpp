// Measures delivered masters with meters that are not the engine's own: libebur128's true
// peak and loudness, a 32-point band-limited reconstruction of the peak, the level left in
// a digital-silence gap, and the strongest line away from a test tone.
//
//   delivery_audit make DIR RATE        writes the test inputs for RATE into DIR
//   delivery_audit measure IN OUT KIND  prints one line of measurements of OUT
//
// KIND is "music" (gap at 8 .. 11 s), "burst17" or "sine15" (alias of the tone).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/independent_meters.h"
#include "support/music_mix.h"
#include "wav/wav_reader.h"
#include "wav/wav_writer.h"

using qv7::Audio;
using qv7::Signal;

namespace {

constexpr double kPi = 3.14159265358979323846;

Audio readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto audio = qv7::readWAV(bytes);
  if (!audio.ok()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return std::move(audio).value();
}

void writeFile(const std::string& path, const Audio& a) {
  auto bytes = qv7::writeWAV24(a);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.value().data()),
            static_cast<std::streamsize>(bytes.value().size()));
}

// Silence from 8 to 11 s, a fade from zero over the first half second.
void gapAndFade(Audio& a) {
  const double sr = static_cast<double>(a.SR);
  for (std::size_t i = 0; i < a.L.size(); ++i) {
    const double t = static_cast<double>(i) / sr;
    double g = t < 0.5 ? t / 0.5 : 1.0;
    if (t >= 8 && t < 11) g = 0;
    a.L[i] *= g;
    a.R[i] *= g;
  }
}

void scaleToPeak(Audio& a, double dbfs) {
  double p = 0;
  for (std::size_t i = 0; i < a.L.size(); ++i)
    p = std::max({p, std::fabs(a.L[i]), std::fabs(a.R[i])});
  const double g = std::pow(10, dbfs / 20) / p;
  for (auto& v : a.L) v *= g;
  for (auto& v : a.R) v *= g;
}

void make(const std::string& dir, std::int64_t rate) {
  const double sr = static_cast<double>(rate);
  const std::string tag = dir + "/" + std::to_string(rate) + "-";
  Audio mix = qv7::testing::musicMix(20, rate, 7);
  {  // bright: the mix's treble raised by its difference, plus a shimmer of high tones
    Audio a = mix;
    for (std::size_t i = a.L.size() - 1; i > 0; --i) {
      a.L[i] += 2.0 * (mix.L[i] - mix.L[i - 1]);
      a.R[i] += 2.0 * (mix.R[i] - mix.R[i - 1]);
    }
    for (std::size_t i = 0; i < a.L.size(); ++i) {
      const double t = static_cast<double>(i) / sr;
      const double env = 0.5 + 0.5 * std::sin(2 * kPi * 2 * t);
      a.L[i] +=
          0.08 * env * std::sin(2 * kPi * 16500 * t) + 0.05 * env * std::sin(2 * kPi * 19000 * t);
      a.R[i] += 0.08 * env * std::sin(2 * kPi * 17800 * t + 1) +
                0.05 * env * std::sin(2 * kPi * 14000 * t);
    }
    scaleToPeak(a, -1);
    gapAndFade(a);
    writeFile(tag + "bright.wav", a);
  }
  {  // quiet: an acoustic-like level, 30 dB down
    Audio a = mix;
    scaleToPeak(a, -30);
    gapAndFade(a);
    writeFile(tag + "quiet.wav", a);
  }
  {  // clipped: driven 12 dB into a hard clip (above 0 LUFS)
    Audio a = mix;
    scaleToPeak(a, 12);
    for (auto& v : a.L) v = std::clamp(v, -0.999, 0.999);
    for (auto& v : a.R) v = std::clamp(v, -0.999, 0.999);
    gapAndFade(a);
    writeFile(tag + "clipped.wav", a);
  }
  {  // antiphase: the right channel the left one inverted
    Audio a = mix;
    for (std::size_t i = 0; i < a.L.size(); ++i) a.R[i] = -a.L[i];
    scaleToPeak(a, -3);
    gapAndFade(a);
    writeFile(tag + "antiphase.wav", a);
  }
  {  // mono
    Audio a = mix;
    for (std::size_t i = 0; i < a.L.size(); ++i) a.L[i] = a.R[i] = 0.5 * (mix.L[i] + mix.R[i]);
    scaleToPeak(a, -3);
    gapAndFade(a);
    writeFile(tag + "mono.wav", a);
  }
  {  // full-scale 17 kHz bursts: 10 ms (1 ms raised-cosine edges) every 2 s
    const std::size_t n = static_cast<std::size_t>(10 * sr);
    Audio a{Signal(n), Signal(n), rate};
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / sr;
      const double u = std::fmod(t, 2.0) - 0.5;
      double env = 0;
      if (u >= 0 && u < 0.010) {
        env = 1;
        if (u < 0.001) env = 0.5 - 0.5 * std::cos(kPi * u / 0.001);
        if (u > 0.009) env = 0.5 - 0.5 * std::cos(kPi * (0.010 - u) / 0.001);
      }
      a.L[i] = a.R[i] = env * std::sin(2 * kPi * 17000 * t);
    }
    writeFile(tag + "burst17.wav", a);
  }
  for (double level : {-12.0, -4.5, -4.0, 0.0}) {  // steady 15 kHz sines
    const std::size_t n = static_cast<std::size_t>(6 * sr);
    Audio a{Signal(n), Signal(n), rate};
    const double amp = std::pow(10, level / 20);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / sr;
      const double env = std::min({1.0, t / 0.05, (6 - t) / 0.05});
      a.L[i] = a.R[i] = amp * env * std::sin(2 * kPi * 15000 * t);
    }
    char name[64];
    std::snprintf(name, sizeof name, "sine15_%+.1f.wav", level);
    writeFile(tag + name, a);
  }
}

void measure(const std::string& inPath, const std::string& outPath, const std::string& kind) {
  const Audio in = readFile(inPath);
  const Audio out = readFile(outPath);
  const double sr = static_cast<double>(out.SR);
  const double ebuTP = qv7::testing::ebur128TruePeakDB(out);
  const double lufs = qv7::testing::ebur128Loudness(out);
  const double recon = qv7::testing::reconstructedPeakDB(out);
  std::printf("ebuTP %.3f recon %.3f lufs %.2f", ebuTP, recon, lufs);
  if (kind == "music") {
    // The gap's interior, 8.5 .. 10.5 s: its mean (the offset) and its largest sample.
    const auto a = static_cast<std::size_t>(8.5 * sr), b = static_cast<std::size_t>(10.5 * sr);
    double sum = 0, top = 0;
    for (std::size_t i = a; i < b; ++i) {
      sum += out.L[i];
      top = std::max({top, std::fabs(out.L[i]), std::fabs(out.R[i])});
    }
    std::printf(" gapDC %.1f gapMax %.1f first %.2e",
                20 * std::log10(std::fabs(sum / (b - a)) + 1e-20), 20 * std::log10(top + 1e-20),
                std::max(std::fabs(out.L[0]), std::fabs(out.R[0])));
  } else if (kind == "burst17") {
    // Every line; then from 300 Hz up (below lies the bursts' own offset pulse from the
    // asymmetric tape curve, which is no alias); then from 3 kHz up and more than 3.5 kHz
    // from the tone, past the skirt of the bursts' edges, where the folded harmonics land.
    double worst = -400, floor = -400, above = -400, aboveIn = -400, far = -400, farIn = -400;
    for (double t0 = 0.5; t0 + 0.2 < static_cast<double>(out.L.size()) / sr; t0 += 2) {
      const auto start = static_cast<std::size_t>((t0 + 0.005) * sr) - 4096;
      using qv7::testing::strongestLineAwayDB;
      worst = std::max(worst, strongestLineAwayDB(out.L, start, sr, 17000, 2000));
      floor = std::max(floor, strongestLineAwayDB(in.L, start, sr, 17000, 2000));
      above = std::max(above, strongestLineAwayDB(out.L, start, sr, 17000, 2000, 300));
      aboveIn = std::max(aboveIn, strongestLineAwayDB(in.L, start, sr, 17000, 2000, 300));
      far = std::max(far, strongestLineAwayDB(out.L, start, sr, 17000, 3500, 3000));
      farIn = std::max(farIn, strongestLineAwayDB(in.L, start, sr, 17000, 3500, 3000));
    }
    std::printf(
        " alias %.1f aliasIn %.1f alias300 %.1f alias300In %.1f alias3k %.1f alias3kIn %.1f", worst,
        floor, above, aboveIn, far, farIn);
  } else if (kind == "sine15") {
    std::printf(" alias %.1f", qv7::testing::strongestLineAwayDB(
                                   out.L, static_cast<std::size_t>(2 * sr), sr, 15000, 1000));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "make") {
    make(args[1], std::stoll(args[2]));
    return 0;
  }
  if (args.size() == 4 && args[0] == "measure") {
    measure(args[1], args[2], args[3]);
    return 0;
  }
  std::fprintf(stderr, "usage: delivery_audit make DIR RATE | measure IN OUT KIND\n");
  return 2;
}
