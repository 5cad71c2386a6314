// The oscillator's tables. Module-wide, one copy for every instance: the
// sine table, the ten harmonic stacks (shared through the host by name), the
// octave factors and the frequency table, none of which depends on the sample
// rate. Per instance: the pitch tables and scales of its own sample rate.
#pragma once

#include <cstdint>

#include "se_deterministic_math.h"
#include "se_module_core.h"

namespace harmonic_osc {

namespace detmath = se_kit::detmath;

constexpr int32_t kTablePoints = 512;    // points of one cycle; entry 512 closes it
constexpr int32_t kRowStride = 516;      // floats from one stack row to the next
constexpr int32_t kHarmonicCount = 256;  // rows of a stack: row r holds harmonics 1 to r + 1
constexpr int32_t kStackFloats = kHarmonicCount * kRowStride;  // 132096
constexpr int32_t kWaveformCount = 11;                         // "Sine" and the ten stacks
constexpr int32_t kPitchSegments = 257;
constexpr int32_t kOctaveEntries = 61;  // 2^e for e = -30 to 30
constexpr int32_t kFreqEntries = 7200;  // 120 steps per octave, index 3600 = 13.75 Hz

// Waveform list indices ("Waveform A" / "Waveform B").
enum Waveform : int16_t {
  SINE,
  SAW,
  RAMP,
  SOFT_RAMP,
  PEAK_RAMP,
  SQUARE,
  TRIANGLE,
  PEAK,
  OCTAVA,
  CLUSTER1,
  CLUSTER2
};

// The host's names of the ten shared stacks, "Saw" to "Cluster2".
extern const char* const stackNames[kWaveformCount - 1];

struct PitchSegment {
  float slope;
  float base;
};

// The tables every instance shares, whatever its sample rate. sineTable,
// octaveTable and freqTable are computed at the first open and never again.
struct Tables {
  float sineTable[kRowStride];              // 513 used
  const float* waveTables[kWaveformCount];  // [0] sineTable, [1..10] the stacks
  float spectrum[kHarmonicCount];           // work array while a stack is filled
  float octaveTable[kOctaveEntries];
  float freqTable[kFreqEntries];
  float requestedRate;  // the sample rate of the open that last asked for the stacks
  bool fixedTablesBuilt;
};
extern Tables tables;

// What turns a pitch into a phase increment at one sample rate: each instance
// holds its own, filled at open, so that instances at different rates each
// play at their own.
struct PitchTables {
  PitchSegment segments[kPitchSegments];  // 1/256-octave steps of 13.75 Hz / rate
  float khzScale;                         // cycles per sample per unit of pitch, Khz
  float hzScale;                          // ... and Hz
};

// Called from onOpen: fills the instance's `pitch` for `sampleRate` and
// builds the module-wide tables the first time. The ten stacks are asked for
// at the first open and again whenever an instance opens at a rate other
// than the one before; `module` asks the host. A stack the host gives no
// memory for is replaced by sineTable (one row only: read it with rowFor).
void prepareTables(se_kit::ModuleCore& module, float sampleRate, PitchTables& pitch);

// Harmonic amplitudes of waveform `waveform` (1 to 10), before normalisation,
// into `spectrum` (element n - 1 for harmonic n); all zero for other values.
void fillSpectrum(int16_t waveform, float* spectrum);
// The sum over n of |a_n| / n that a stack is normalised by.
double harmonicSum(const float* spectrum);
// Normalises `spectrum` (in place) and sums it into a 256-row stack. Reads
// sineTable, which must be built.
void fillHarmonicStack(float* stack, float* spectrum);

// The row to read for `count` harmonics (limited to 1 to 256) of `table`, a
// waveTables entry of `waveform`: sineTable itself for "Sine" or for a
// waveform whose stack fell back to the sine, else row count - 1.
inline const float* rowFor(int16_t waveform, const float* table, uint32_t count) {
  if (waveform == SINE || table == nullptr || table == tables.sineTable) return tables.sineTable;
  const uint32_t rows = static_cast<uint32_t>(kHarmonicCount);
  const uint32_t row = count == 0 ? 0 : (count > rows ? rows : count) - 1;
  return table + row * static_cast<uint32_t>(kRowStride);
}

enum class Rounding { nearest, floor };

// Pitch range of the pitch tables, in steps of 1/256 octave (2560 per unit
// of p): exponents -30 to 30 of octaveTable, segments 0 to 255 of the last.
constexpr double kLowestOctStep = -30.0 * 256.0;
constexpr double kHighestOctStep = 30.0 * 256.0 + 255.0;

// Phase increment in cycles per sample for pitch p (1 = 10 V) in the Oct
// pitch mode, at the sample rate of `pitch`. Pitches beyond the tables are
// clamped to them (about -30 V to +31 V); a pitch that is not a number counts
// as the lowest pitch. Cheap enough to be called per sample; the result does
// not depend on the floating-point rounding mode's effect on integer
// conversion.
inline double octIncrement(const PitchTables& pitch, float p, Rounding rounding) {
  double x = 2560.0 * static_cast<double>(p);  // exact
  x = x > kHighestOctStep ? kHighestOctStep : x;
  x = x >= kLowestOctStep ? x : kLowestOctStep;  // also a NaN
  const int32_t m =
      rounding == Rounding::nearest ? detmath::nearestEvenToInt(x) : detmath::floorToInt(x);
  const double r = x - static_cast<double>(m);  // exact
  const PitchSegment& segment = pitch.segments[m & 0xff];
  const double octave = tables.octaveTable[(m >> 8) + 30];
  return (static_cast<double>(segment.base) + r * static_cast<double>(segment.slope)) * octave;
}

// Frequency in Hz of pitch p from freqTable, quantised to a tenth of a
// semitone (ties to even); clamped to the table, and a pitch that is not a
// number counts as the lowest pitch.
inline float limitFrequency(float p) {
  double y = 1200.0 * static_cast<double>(p) + 3600.0;
  y = y > kFreqEntries - 1.0 ? kFreqEntries - 1.0 : y;
  y = y >= 0.0 ? y : 0.0;  // also a NaN
  return tables.freqTable[detmath::nearestEvenToInt(y)];
}

}  // namespace harmonic_osc
