// Second-order sections from the audio-EQ cookbook, run in transposed direct form II.
//
// Causal filtering delays nothing but shifts phase. The zero-phase variant runs the section
// forwards and then backwards over the reversed result, which cancels the phase and squares
// the magnitude (so callers design with half the wanted gain). Nine samples of odd
// reflection at each end, and a start from the section's steady state for the first sample
// of each pass, keep a signal that begins or ends on a level from ringing at its edges.
#include "dsp/biquad.h"

#include <algorithm>
#include <cmath>

#include "dsp/exact_math.h"

namespace qv7 {
namespace {

using State = SectionState;

}  // namespace

State runSection(const Biquad& q, State s, const double* in, double* out, std::size_t n,
                 std::ptrdiff_t step) {
  const double b0 = q.b0, b1 = q.b1, b2 = q.b2, a1 = q.a1, a2 = q.a2;
  double z1 = s.z1, z2 = s.z2;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = *in;
    const double y = b0 * x + z1;
    z1 = (b1 * x - a1 * y) + z2;
    z2 = b2 * x - a2 * y;
    *out = y;
    in += step;
    out += step;
  }
  return State{z1, z2};
}

void runTwoSections(const Biquad& first, State& s1, const Biquad& second, State& s2,
                    const double* in, double* out, std::size_t n) {
  const double b0 = first.b0, b1 = first.b1, b2 = first.b2, a1 = first.a1, a2 = first.a2;
  const double c0 = second.b0, c1 = second.b1, c2 = second.b2, d1 = second.a1, d2 = second.a2;
  double z1 = s1.z1, z2 = s1.z2, w1 = s2.z1, w2 = s2.z2;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = in[i];
    const double y = b0 * x + z1;
    z1 = (b1 * x - a1 * y) + z2;
    z2 = b2 * x - a2 * y;
    const double v = c0 * y + w1;
    w1 = (c1 * y - d1 * v) + w2;
    w2 = c2 * y - d2 * v;
    out[i] = v;
  }
  s1 = State{z1, z2};
  s2 = State{w1, w2};
}

namespace {

constexpr std::size_t kReflect = 9;  // samples of odd reflection at each end of filtfilt

// runSection over n samples, in pieces when someone follows the progress: the state carried
// from piece to piece gives the values of one run over the whole.
constexpr std::size_t kPiece = 65536;

State runCounted(const Biquad& q, State s, double* x, std::size_t n, std::ptrdiff_t step,
                 const Progress& progress) {
  if (!progress.active()) return runSection(q, s, x, x, n, step);
  for (std::size_t done = 0; done < n;) {
    const std::size_t count = std::min(kPiece, n - done);
    s = runSection(q, s, x, x, count, step);
    x += step * static_cast<std::ptrdiff_t>(count);
    done += count;
    progress.advance(static_cast<double>(count));
  }
  return s;
}

}  // namespace

Biquad design(std::string_view kind, double frequency, double sampleRate, double gainDB, double q) {
  const double A = exact::exp10(gainDB / 40.0);
  const double w0 = 6.283185307179586 * frequency / sampleRate;  // 2*pi, product first
  const double c = exact::cos(w0);
  const double s = exact::sin(w0);
  const double alpha = s / (2.0 * q);

  double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
  if (kind == "peak") {
    b0 = 1.0 + alpha * A;
    b1 = -2.0 * c;
    b2 = 1.0 - alpha * A;
    a0 = 1.0 + alpha / A;
    a1 = -2.0 * c;
    a2 = 1.0 - alpha / A;
  } else if (kind == "highpass") {
    b0 = (1.0 + c) * 0.5;
    b1 = -(1.0 + c);
    b2 = (1.0 + c) * 0.5;
    a0 = 1.0 + alpha;
    a1 = -2.0 * c;
    a2 = 1.0 - alpha;
  } else if (kind == "lowshelf") {
    const double k = 2.0 * std::sqrt(A) * alpha;
    b0 = A * (((A + 1.0) - (A - 1.0) * c) + k);
    b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
    b2 = A * (((A + 1.0) - (A - 1.0) * c) - k);
    a0 = ((A + 1.0) + (A - 1.0) * c) + k;
    a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
    a2 = ((A + 1.0) + (A - 1.0) * c) - k;
  } else if (kind == "highshelf") {
    const double k = 2.0 * std::sqrt(A) * alpha;
    b0 = A * (((A + 1.0) + (A - 1.0) * c) + k);
    b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
    b2 = A * (((A + 1.0) + (A - 1.0) * c) - k);
    a0 = ((A + 1.0) - (A - 1.0) * c) + k;
    a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
    a2 = ((A + 1.0) - (A - 1.0) * c) - k;
  }
  // An unknown kind leaves every term 0, so every coefficient is 0/0: NaN.
  return Biquad{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

Signal lfilter(const std::array<double, 3>& b, const std::array<double, 3>& a,
               std::span<const double> x) {
  Signal y(x.size());
  runSection(Biquad{b[0], b[1], b[2], a[1], a[2]}, State{0.0, 0.0}, x.data(), y.data(), x.size(),
             1);
  return y;
}

Signal forwardPass(const Biquad& q, std::span<const double> x) {
  return lfilter({q.b0, q.b1, q.b2}, {1.0, q.a1, q.a2}, x);
}

void forwardPassInPlace(const Biquad& q, std::span<double> x, const Progress& progress) {
  runCounted(q, State{0.0, 0.0}, x.data(), x.size(), 1, progress);
}

Signal filtfilt(const Biquad& q, std::span<const double> x) {
  Signal y(x.begin(), x.end());
  filtfiltInPlace(q, y);
  return y;
}

void filtfiltInPlace(const Biquad& q, std::span<double> x, const Progress& progress) {
  const std::size_t n = x.size();
  if (n < kReflect + 1) return;

  // Odd reflection: the signal continued through its end points with the slope reversed.
  // The extension is only ever walked in order, so the reflected ends sit in two small
  // arrays beside x rather than in a copy of the whole signal.
  std::array<double, kReflect> head{}, tail{};
  for (std::size_t k = 0; k < kReflect; ++k) head[k] = 2.0 * x[0] - x[kReflect - k];
  for (std::size_t k = 0; k < kReflect; ++k) tail[k] = 2.0 * x[n - 1] - x[n - 2 - k];

  // State the section settles into under a long constant unit input.
  const double K = (q.b0 + q.b1 + q.b2) / (1.0 + q.a1 + q.a2);
  const double t2 = q.b2 - q.a2 * K;
  const double t1 = (q.b1 - K * q.a1) + t2;

  // Forwards over head, x, tail.
  State s{t1 * head[0], t2 * head[0]};
  s = runSection(q, s, head.data(), head.data(), kReflect, 1);
  s = runCounted(q, s, x.data(), n, 1, progress);
  s = runSection(q, s, tail.data(), tail.data(), kReflect, 1);
  // Backwards over tail, x; what the head would give back lies outside the signal.
  const double r = tail[kReflect - 1];
  s = State{t1 * r, t2 * r};
  s = runSection(q, s, tail.data() + kReflect - 1, tail.data() + kReflect - 1, kReflect, -1);
  runCounted(q, s, x.data() + n - 1, n, -1, progress);
}

}  // namespace qv7
