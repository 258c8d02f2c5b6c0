// Meters written from their definitions, not from the engine's code, to judge what the
// engine delivers: the peak of the band-limited signal that the samples stand for, read
// with a long windowed-sinc interpolator at 32 points per sample; libebur128's true peak as
// a second opinion; and the level of a spectral line, read by a windowed DFT.
#pragma once

#include <cstddef>

#include "base/audio.h"

namespace qv7::testing {

// The largest |value| of the band-limited reconstruction of both channels, in dBFS:
// sum over k of x[k] sinc(t - k), Kaiser-windowed (beta 10) over +-64 samples, read at 32
// points per sample, samples outside the signal taken as zero. Only samples within 6 dB of
// the largest sample (and their neighbours) are read between.
double reconstructedPeakDB(const Audio& audio);

#ifdef QV7_HAVE_EBUR128
// libebur128's true peak of both channels, in dBTP.
double ebur128TruePeakDB(const Audio& audio);
// libebur128's integrated loudness, in LUFS.
double ebur128Loudness(const Audio& audio);
#endif

// The strongest line between `from` Hz and min(20 kHz, rate/2) that lies more than `away`
// Hz from f0, relative to the line at f0, in dB: 8192 samples of x from `start` (zeros
// past its end), Blackman-Harris window, the DFT read every quarter of a bin.
double strongestLineAwayDB(const Signal& x, std::size_t start, double sampleRate, double f0,
                           double away, double from = 20);

}  // namespace qv7::testing
