#include "wavetables.h"

#include <cmath>

namespace harmonic_osc {

Tables tables;

const char* const stackNames[kWaveformCount - 1] = {
    "QZ_OSC_A_SAW",    "QZ_OSC_A_RAMP",  "QZ_OSC_A_SOFT_RAMP", "QZ_OSC_A_PEAK_RAMP",
    "QZ_OSC_A_SQUARE", "QZ_OSC_A_TRI",   "QZ_OSC_A_PEAKS",     "QZ_OSC_A_OCTAVA",
    "QZ_OSC_A_CLUST1", "QZ_OSC_A_CLUST2"};

namespace {

constexpr int32_t kPointMask = kTablePoints - 1;

// 0.5 sin(2 pi i / 512); exact zeros at 0, 256 and 512, exact +-0.5 at the peaks.
void buildSineTable() {
  for (int32_t i = 0; i <= kTablePoints; ++i) {
    const double turns = static_cast<double>(i) * (1.0 / kTablePoints);
    tables.sineTable[i] = static_cast<float>(detmath::sinTurns(turns) * 0.5);
  }
}

// 13.75 Hz * 2^((i - 3600) / 120), the exponent rounded to single precision first.
void buildFreqTable() {
  for (int32_t i = 0; i < kFreqEntries; ++i) {
    const float x = static_cast<float>(i - 3600) / 120.0f;
    tables.freqTable[i] = static_cast<float>(detmath::exp2(static_cast<double>(x)) * 13.75);
  }
}

// 2^e for e = -30 to 30.
void buildOctaveTable() {
  for (int32_t e = -30; e <= 30; ++e) {
    tables.octaveTable[e + 30] = static_cast<float>(detmath::powerOfTwo(e));
  }
}

// The 1/256-octave segments of 13.75 Hz / sampleRate, and the Khz and Hz
// scales (1 kHz and 1 Hz per unit of pitch).
void buildPitchTables(PitchTables& pitch, float sampleRate) {
  const double d = 13.75 / static_cast<double>(sampleRate);
  double base = d;  // 2^(0/256) * d
  for (int32_t k = 0; k < kPitchSegments; ++k) {
    const double next = detmath::exp2(static_cast<double>(k + 1) / 256.0) * d;
    pitch.segments[k].slope = static_cast<float>(next - base);
    pitch.segments[k].base = static_cast<float>(base);
    base = next;
  }
  pitch.khzScale = 1.0f / (sampleRate * 0.0001f);
  pitch.hzScale = 1.0f / (sampleRate * 0.1f);
}

// 1/n in single precision, negative when `negative`.
float reciprocal(int32_t n, bool negative) {
  const float value = 1.0f / static_cast<float>(n);
  return negative ? -value : value;
}

}  // namespace

void fillSpectrum(int16_t waveform, float* spectrum) {
  for (int32_t i = 0; i < kHarmonicCount; ++i) spectrum[i] = 0.0f;
  float peakRamp = 1.0f;  // 0.8^(n - 1) by repeated single-precision products
  for (int32_t n = 1; n <= kHarmonicCount; ++n) {
    const bool odd = (n & 1) != 0;
    const int32_t k = (n - 1) / 2;  // odd n = 2k + 1
    const bool negativeOdd = (k & 1) != 0;
    float a = 0.0f;
    switch (waveform) {
      case SAW:
        a = reciprocal(n, true);
        break;
      case RAMP:
        a = reciprocal(n, false);
        break;
      case SOFT_RAMP:
        a = static_cast<float>(detmath::powerOfTwo(1 - n));  // exact, 0 below the subnormals
        break;
      case PEAK_RAMP:
        a = peakRamp;
        peakRamp *= 0.8f;
        break;
      case SQUARE:
        a = odd ? reciprocal(n, false) : 0.0f;
        break;
      case TRIANGLE:
        a = odd ? reciprocal(n * n, negativeOdd) : 0.0f;
        break;
      case PEAK:
        if (odd) {
          const float width = 1.0f + 0.75f * static_cast<float>(k);  // exact, and so is its square
          a = negativeOdd ? -1.0f / (width * width) : 1.0f / (width * width);
        }
        break;
      case OCTAVA:
        a = (n & (n - 1)) == 0 ? reciprocal(n, false) : 0.0f;
        break;
      case CLUSTER1:
        a = n % 4 == 1 || n % 4 == 2 ? reciprocal(n, false) : 0.0f;
        break;
      case CLUSTER2:
        a = n % 4 == 0 || n % 4 == 1 ? reciprocal(n, false) : 0.0f;
        break;
      default:
        break;
    }
    spectrum[n - 1] = a;
  }
}

double harmonicSum(const float* spectrum) {
  double sum = 0.0;
  for (int32_t n = 1; n <= kHarmonicCount; ++n) {
    sum += std::fabs(static_cast<double>(spectrum[n - 1])) / static_cast<double>(n);
  }
  return sum;
}

void fillHarmonicStack(float* stack, float* spectrum) {
  const double sum = harmonicSum(spectrum);
  const double scale = sum > 0.0 ? 1.0 / sum : 0.0;
  for (int32_t i = 0; i < kHarmonicCount; ++i) {
    spectrum[i] = static_cast<float>(static_cast<double>(spectrum[i]) * scale);
  }

  // One running sum per column, kept in double; row n - 1 receives the sum of
  // harmonics 1 to n. The sine index of harmonic n at column j, (n j) mod 512,
  // grows by j from one harmonic to the next. Rows are filled in turn so the
  // stores run through memory in order; each column's sum is the same as if
  // the columns were done one after another.
  constexpr int32_t kColumns = kTablePoints + 1;
  double sums[kColumns];
  int32_t index[kColumns];
  const double first = static_cast<double>(spectrum[0]);
  for (int32_t j = 0; j < kColumns; ++j) {
    index[j] = j & kPointMask;
    sums[j] = first * static_cast<double>(tables.sineTable[index[j]]);
    stack[j] = static_cast<float>(sums[j]);
  }
  for (int32_t n = 2; n <= kHarmonicCount; ++n) {
    float* row = stack + (n - 1) * kRowStride;
    const double amplitude = static_cast<double>(spectrum[n - 1]);
    for (int32_t j = 0; j < kColumns; ++j) {
      index[j] = (index[j] + j) & kPointMask;
      sums[j] += amplitude * static_cast<double>(tables.sineTable[index[j]]);
      row[j] = static_cast<float>(sums[j]);
    }
  }
}

void prepareTables(se_kit::ModuleCore& module, float sampleRate, PitchTables& pitch) {
  if (!tables.fixedTablesBuilt) {
    tables.fixedTablesBuilt = true;
    buildSineTable();
    buildOctaveTable();
    buildFreqTable();
  }
  buildPitchTables(pitch, sampleRate);
  if (sampleRate != tables.requestedRate) {
    tables.requestedRate = sampleRate;
    for (int16_t waveform = SAW; waveform < kWaveformCount; ++waveform) {
      // Through a local, so the entry never holds null while the host answers.
      float* stack = nullptr;
      const bool isNew = module.sharedTable(stackNames[waveform - 1], &stack, -1.0f, kStackFloats);
      if (stack == nullptr) {
        tables.waveTables[waveform] = tables.sineTable;
        continue;
      }
      if (isNew) {
        fillSpectrum(waveform, tables.spectrum);
        fillHarmonicStack(stack, tables.spectrum);
      }
      tables.waveTables[waveform] = stack;
    }
  }
  tables.waveTables[0] = tables.sineTable;
}

}  // namespace harmonic_osc
