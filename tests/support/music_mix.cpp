// The mix runs at 120 BPM over a four-chord loop (one chord per bar). The first 20 % is
// an intro with only soft chords and hats; then a verse with the full band at half level;
// from 60 % on a chorus at full level with a lead line. Oscillators are rotating phasors
// and envelopes decay by a factor per sample, so minutes of mix take about a second.
// Noise comes from a xorshift generator so the result is the same on every platform.
#include "support/music_mix.h"

#include <cmath>
#include <cstddef>

namespace qv7::testing {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kBeat = 0.5;  // seconds, 120 BPM

struct Noise {
  std::uint64_t state;
  double next() {  // uniform in [-1, 1)
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
  }
};

// A sine by rotation; tune() keeps the phase, so notes change without clicks.
struct Osc {
  double c = 1, s = 0, cw = 1, sw = 0;
  void tune(double frequency, double sr) {
    cw = std::cos(kTwoPi * frequency / sr);
    sw = std::sin(kTwoPi * frequency / sr);
    const double norm = 1 / std::sqrt(c * c + s * s);  // undo the drift of the rotation
    c *= norm;
    s *= norm;
  }
  double next() {
    const double v = s;
    const double c2 = c * cw - s * sw;
    s = s * cw + c * sw;
    c = c2;
    return v;
  }
};

// Root (bass) and triad frequencies of the four chords: Am, F, C, G.
constexpr double kRoots[4] = {55.0, 43.65, 65.41, 49.0};
constexpr double kTriads[4][3] = {{220.0, 261.63, 329.63},
                                  {174.61, 220.0, 261.63},
                                  {261.63, 329.63, 392.0},
                                  {196.0, 246.94, 293.66}};
constexpr double kLead[8] = {659.25, 587.33, 523.25, 493.88, 523.25, 587.33, 659.25, 783.99};

}  // namespace

Audio musicMix(double seconds, std::int64_t sampleRate, std::uint64_t seed) {
  const double sr = static_cast<double>(sampleRate);
  const auto n = static_cast<std::size_t>(seconds * sr);
  const auto beatLength = static_cast<std::size_t>(kBeat * sr);
  const std::size_t eighthLength = beatLength / 2;
  Audio out{Signal(n), Signal(n), sampleRate};
  Noise noise{seed * 0x9E3779B97F4A7C15ull + 1};

  Osc chordL[3], chordR[3], bass[3], lead, snareTone, kick;
  double kickSweep = 0, kickEnv = 0, snareEnv = 0, snareToneEnv = 0, bassEnv = 0, leadRise = 0;
  double hatEnv = 0, previousHat = 0;
  const double kickSweepDecay = std::exp(-1 / (0.03 * sr));
  const double kickDecay = std::exp(-1 / (0.15 * sr));
  const double snareDecay = std::exp(-1 / (0.07 * sr));
  const double snareToneDecay = std::exp(-1 / (0.05 * sr));
  const double bassDecay = std::exp(-1 / (0.4 * sr));
  const double leadAttack = std::exp(-1 / (0.01 * sr));
  const double hatDecay = std::exp(-1 / (0.02 * sr));
  snareTone.tune(190, sr);

  for (std::size_t i = 0; i < n; ++i) {
    const double progress = static_cast<double>(i) / static_cast<double>(n);
    const bool intro = progress < 0.2;
    const double level = intro ? 0.0 : (progress < 0.6 ? 0.5 : 1.0);
    const std::size_t beat = i / beatLength;
    const std::size_t chord = (beat / 4) % 4;

    if (i % beatLength == 0) {  // a new beat: retune and retrigger
      for (int v = 0; v < 3; ++v) {
        chordL[v].tune(kTriads[chord][v] * 0.997, sr);
        chordR[v].tune(kTriads[chord][v] * 1.003, sr);
        bass[v].tune(kRoots[chord] * (v + 1), sr);
      }
      lead.tune(kLead[beat % 8], sr);
      kickSweep = 1;
      kickEnv = 1;
      bassEnv = 1;
      leadRise = 1;
      if (beat % 2 == 1) snareEnv = snareToneEnv = 1;
    }
    if (eighthLength > 0 && i % eighthLength == 0) hatEnv = 1;

    double l = 0, r = 0;
    // Chords: each note as two slightly detuned voices, one per side.
    const double chordLevel = intro ? 0.02 : 0.05 * (0.6 + 0.4 * level);
    for (int v = 0; v < 3; ++v) {
      l += chordLevel * chordL[v].next();
      r += chordLevel * chordR[v].next();
    }
    // Hats on every eighth: differentiated noise, a little to the right.
    const double white = noise.next();
    const double hat = (white - previousHat) * 0.04 * hatEnv;
    previousHat = white;
    hatEnv *= hatDecay;
    l += hat * 0.8;
    r += hat * 1.2;
    // Noise bed, independent per side.
    l += 0.003 * noise.next();
    r += 0.003 * noise.next();

    // Kick: a sine sweeping down from 135 Hz to 45 Hz, retuned every 16 samples.
    if (i % 16 == 0) kick.tune(45 + 90 * kickSweep, sr);
    const double kickOut = 0.55 * kickEnv * kick.next();
    kickSweep *= kickSweepDecay;
    kickEnv *= kickDecay;
    // Snare: noise and a body tone.
    const double snare = 0.22 * snareEnv * noise.next() + 0.15 * snareToneEnv * snareTone.next();
    snareEnv *= snareDecay;
    snareToneEnv *= snareToneDecay;
    // Bass: the chord's root with two harmonics, plucked on every beat.
    const double bassOut =
        0.22 * bassEnv * (bass[0].next() + 0.35 * bass[1].next() + 0.15 * bass[2].next());
    bassEnv *= bassDecay;
    const double leadOut = 0.07 * (1 - leadRise) * lead.next();
    leadRise *= leadAttack;

    if (level > 0) {
      const double centre = level * (kickOut + bassOut + snare);
      l += centre;
      r += centre;
      if (level == 1.0) {
        l += leadOut * 1.2;
        r += leadOut * 0.8;
      }
    }
    out.L[i] = l * 0.5;
    out.R[i] = r * 0.5;
  }
  return out;
}

}  // namespace qv7::testing
