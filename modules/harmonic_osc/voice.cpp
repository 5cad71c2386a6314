// The sample loops. One template makes every wave loop: the wave mode picks
// the output formula, the pitch variant the increment rule, the PWD source
// (stream or held value) and the table read (checked, or for positions known
// to be in range) are parameters too, so that a loop holds no branch on a
// setting. Everything a setting decides (rows, increment, PWD source) is
// fixed before the loop starts.
#include "voice.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace harmonic_osc {

namespace {

// ---- PWD sources, in table points

struct HeldPwd {
  double points;
  double at(int32_t) const { return points; }
};

struct StreamedPwd {
  const float* samples;
  double at(int32_t k) const { return kPointsPerCycle * samples[k]; }
};

// ---- increment rules, in table points per sample

struct FixedStep {
  double points;
  double at(int32_t) const { return points; }
};

struct LinearStep {
  const float* pitch;
  double pointsPerUnit;  // kPointsPerCycle * pitchScale
  double at(int32_t k) const { return pitch[k] * pointsPerUnit; }
};

struct OctStep {
  const float* pitch;
  const PitchTables* tables;  // the instance's
  double at(int32_t k) const {
    return kPointsPerCycle * octIncrement(*tables, pitch[k], Rounding::floor);
  }
};

// ---- table reads

// The clamp bounds, read once per call (see tablePoint).
struct Clamps {
  double position;  // kPositionLimit
  float bend;       // kBendLimit
};
const volatile Clamps clamps = {kPositionLimit, kBendLimit};

Clamps loadClamps() { return {clamps.position, clamps.bend}; }

// Any position: clamped and floored.
struct CheckedRead {
  Clamps limits;
  TablePoint point(double x) const { return tablePoint(x, limits.position); }
  double bent(double theta, double depth, float b) const { return theta + depth * b; }
};

// Positions of a call shown beforehand to lie in [0, 2^30): the PhaseDist
// bend is lifted by whole cycles so that it stays there too.
struct InRangeRead {
  Clamps limits;
  double lift;  // a multiple of kTablePoints, at least |depth| x kBendLimit
  static TablePoint point(double x) { return tablePointInRange(x); }
  double bent(double theta, double depth, float b) const { return (theta + depth * b) + lift; }
};

struct Rows {
  const float* a;
  const float* b;
};

// PhaseDist A: the position at which A is read, the plain phase theta bent
// by the depth w times b, waveform B's value at theta (theta and w in table
// points).
template <class Read>
inline double bentPosition(Read read, double theta, double w, float b) {
  float bend = b > -read.limits.bend ? b : -read.limits.bend;  // a NaN gives -2
  bend = bend < read.limits.bend ? bend : read.limits.bend;
  return read.bent(theta, w, bend);
}

// The same, reading B.
template <class Read>
inline double bentPosition(Rows rows, Read read, double theta, double w) {
  return bentPosition(read, theta, w, interpolate(rows.b, read.point(theta)));
}

// Table points of positions in [0, 2^30), as index and fraction arrays: a
// loop the compiler can run two positions per conversion instruction.
inline void pointsInRange(const double* positions, int32_t count, int32_t* index, float* fraction) {
  for (int32_t k = 0; k < count; ++k) {
    const TablePoint point = tablePointInRange(positions[k]);
    index[k] = point.index;
    fraction[k] = point.fraction;
  }
}

// PhaseDist A with a fixed step and a held depth, its positions in range:
// in stages per stretch of samples (plain phases, their points, B, the bent
// points, A). Within a stage the samples are independent of one another, so
// no table read waits on the one before it, and the point stages convert
// two positions at a time.
template <class Step>
double phaseDistInRange(Rows rows, Step step, HeldPwd depth, InRangeRead read, float* out,
                        int32_t sampleCount, double theta) {
  constexpr int32_t kStretch = 32;
  double position[kStretch];
  int32_t index[kStretch];
  float fraction[kStretch];
  for (int32_t first = 0; first < sampleCount; first += kStretch) {
    const int32_t count = std::min(kStretch, sampleCount - first);
    for (int32_t k = 0; k < count; ++k) {
      position[k] = theta;
      theta += step.at(first + k);
    }
    pointsInRange(position, count, index, fraction);
    for (int32_t k = 0; k < count; ++k) {
      const float b = interpolate(rows.b, {index[k], fraction[k]});
      position[k] = bentPosition(read, position[k], depth.points, b);
    }
    pointsInRange(position, count, index, fraction);
    for (int32_t k = 0; k < count; ++k)
      out[first + k] = interpolate(rows.a, {index[k], fraction[k]});
  }
  return theta;
}

// One output sample at phase theta with PWD w, both in table points.
// (PhaseDist A has loops of its own, in waveLoop.)
template <WaveMode mode, class Read>
inline float waveSample(Rows rows, Read read, double theta, double w) {
  if constexpr (mode == SINGLE) {
    return interpolate(rows.a, read.point(theta + w));
  } else if constexpr (mode == DUAL_PLUS || mode == DUAL_MINUS) {
    const TablePoint point = read.point(theta + w);  // one position serves both rows
    const float b = interpolate(rows.b, point);
    return mode == DUAL_PLUS ? interpolate(rows.a, point) + b : interpolate(rows.a, point) - b;
  } else {
    static_assert(mode == WIDTH_PLUS || mode == WIDTH_MINUS);
    const float a = interpolate(rows.a, read.point(theta));
    const float b = interpolate(rows.b, read.point(theta + w));
    return mode == WIDTH_PLUS ? a + b : a - b;
  }
}

// Returns the phase after the last sample, in table points.
template <WaveMode mode, class Step, class Pwd, class Read>
double waveLoop(Rows rows, Step step, Pwd pwd, Read read, float* out, int32_t sampleCount,
                double theta) {
  if constexpr (mode == PHASE_DIST_A && std::is_same_v<Read, InRangeRead>) {
    return phaseDistInRange(rows, step, pwd, read, out, sampleCount, theta);
  } else if constexpr (mode == PHASE_DIST_A) {
    // In two stages per stretch of samples, the bent positions first, then
    // the reads of A: each stage's samples are independent of one another,
    // where one sample's two dependent reads would wait on each other.
    constexpr int32_t kStretch = 32;
    double bent[kStretch];
    for (int32_t first = 0; first < sampleCount; first += kStretch) {
      const int32_t count = std::min(kStretch, sampleCount - first);
      for (int32_t k = 0; k < count; ++k) {
        bent[k] = bentPosition(rows, read, theta, pwd.at(first + k));
        theta += step.at(first + k);
      }
      for (int32_t k = 0; k < count; ++k) out[first + k] = interpolate(rows.a, read.point(bent[k]));
    }
  } else {
    for (int32_t k = 0; k < sampleCount; ++k) {
      out[k] = waveSample<mode>(rows, read, theta, pwd.at(k));
      theta += step.at(k);
    }
  }
  return theta;
}

// A held PWD in the modes that add it to the phase: whole cycles make no
// difference there, so it is kept to [0, 1) cycle, which keeps positions
// from going below zero.
template <WaveMode mode>
double heldPwdPoints(float pwd) {
  if constexpr (mode == PHASE_DIST_A) {
    return kPointsPerCycle * pwd;  // a depth, not a phase
  } else {
    return kPointsPerCycle * fractionOf(pwd);
  }
}

// The wave loop with a streaming PWD, or with a held one.
template <WaveMode mode, class Step>
double checkedWaveLoop(Rows rows, Step step, const Module::Voice& voice, int32_t bufferOffset,
                       int32_t sampleCount, double theta) {
  float* out = voice.output + bufferOffset;
  if (voice.pwdStreaming) {
    return waveLoop<mode>(rows, step, StreamedPwd{voice.pwd + bufferOffset},
                          CheckedRead{loadClamps()}, out, sampleCount, theta);
  }
  return waveLoop<mode>(rows, step, HeldPwd{heldPwdPoints<mode>(voice.pwdValue)},
                        CheckedRead{loadClamps()}, out, sampleCount, theta);
}

// The same for a fixed increment. With a held PWD the positions of the whole
// call are known before it starts; when they stay in range (a phase from 0
// that runs forward by less than 2^29 points), the loop reads without checks.
template <WaveMode mode>
double fixedStepWaveLoop(Rows rows, FixedStep step, const Module::Voice& voice,
                         int32_t bufferOffset, int32_t sampleCount, double theta) {
  if (!voice.pwdStreaming) {
    constexpr double kInRangeSpan = 536870912.0;  // 2^29, half the clamp: room for rounding
    const HeldPwd pwd{heldPwdPoints<mode>(voice.pwdValue)};
    double lift = 0.0;
    if constexpr (mode == PHASE_DIST_A) {
      const double bend = std::abs(pwd.points) * kBendLimit / kPointsPerCycle;  // in cycles
      lift = kPointsPerCycle * (bend - fractionOf(bend) + 1.0);
    }
    const double end = theta + sampleCount * step.points + 2.0 * lift + kPointsPerCycle;
    if (theta >= 0.0 && step.points >= 0.0 && end < kInRangeSpan) {
      return waveLoop<mode>(rows, step, pwd, InRangeRead{loadClamps(), lift},
                            voice.output + bufferOffset, sampleCount, theta);
    }
  }
  return checkedWaveLoop<mode>(rows, step, voice, bufferOffset, sampleCount, theta);
}

// The sync restart: phase elapsed since a crossing placed by linear
// interpolation between prev (<= 0) and cur (> 0), kept to single precision.
double elapsedSinceCrossing(double increment, float prev, float cur) {
  return static_cast<float>(increment * cur / (static_cast<double>(cur) - prev));
}

}  // namespace

int32_t harmonicLimitAt(const Module::Voice& voice, float p) {
  if (voice.limitFreq == 0) return kHarmonicCount;
  float fundamentalHz = p * 10000.0f;  // Khz, and any value outside the list
  if (voice.pitchMode == OCT) {
    fundamentalHz = limitFrequency(p);
  } else if (voice.pitchMode == HZ) {
    fundamentalHz = p * 10.0f;
  }
  return harmonicLimit(voice.limitHz, fundamentalHz);
}

template <WaveMode mode, PitchVariant variant>
void Module::processWave(int32_t bufferOffset, int32_t sampleCount) {
  if (sampleCount <= 0) return;
  const float* pitch = voice.pitch + bufferOffset;
  const float p0 = pitch[0];

  const int32_t limit = voice.pitchStreaming ? harmonicLimitAt(voice, p0) : voice.staticLimit;
  const Rows rows{
      rowFor(voice.waveformA, voice.tableA, static_cast<uint32_t>(std::min(voice.countA, limit))),
      rowFor(voice.waveformB, voice.tableB, static_cast<uint32_t>(std::min(voice.countB, limit)))};

  double theta = kPointsPerCycle * voice.phase;
  if constexpr (variant == PitchVariant::block) {
    double increment = voice.increment;
    if (voice.pitchStreaming) {
      increment = voice.pitchMode == OCT ? octIncrement(pitchTables, p0, Rounding::nearest)
                                         : static_cast<double>(p0) * voice.pitchScale;
    }
    theta = fixedStepWaveLoop<mode>(rows, FixedStep{kPointsPerCycle * increment}, voice,
                                    bufferOffset, sampleCount, theta);
  } else if constexpr (variant == PitchVariant::linear) {
    theta = checkedWaveLoop<mode>(rows, LinearStep{pitch, kPointsPerCycle * voice.pitchScale},
                                  voice, bufferOffset, sampleCount, theta);
  } else {
    theta = checkedWaveLoop<mode>(rows, OctStep{pitch, &pitchTables}, voice, bufferOffset,
                                  sampleCount, theta);
  }
  voice.phase = fractionOf(theta / kPointsPerCycle);
}

// The eighteen wave loops that voice.h names.
template void Module::processWave<SINGLE, PitchVariant::block>(int32_t, int32_t);
template void Module::processWave<SINGLE, PitchVariant::linear>(int32_t, int32_t);
template void Module::processWave<SINGLE, PitchVariant::oct>(int32_t, int32_t);
template void Module::processWave<DUAL_PLUS, PitchVariant::block>(int32_t, int32_t);
template void Module::processWave<DUAL_PLUS, PitchVariant::linear>(int32_t, int32_t);
template void Module::processWave<DUAL_PLUS, PitchVariant::oct>(int32_t, int32_t);
template void Module::processWave<DUAL_MINUS, PitchVariant::block>(int32_t, int32_t);
template void Module::processWave<DUAL_MINUS, PitchVariant::linear>(int32_t, int32_t);
template void Module::processWave<DUAL_MINUS, PitchVariant::oct>(int32_t, int32_t);
template void Module::processWave<WIDTH_PLUS, PitchVariant::block>(int32_t, int32_t);
template void Module::processWave<WIDTH_PLUS, PitchVariant::linear>(int32_t, int32_t);
template void Module::processWave<WIDTH_PLUS, PitchVariant::oct>(int32_t, int32_t);
template void Module::processWave<WIDTH_MINUS, PitchVariant::block>(int32_t, int32_t);
template void Module::processWave<WIDTH_MINUS, PitchVariant::linear>(int32_t, int32_t);
template void Module::processWave<WIDTH_MINUS, PitchVariant::oct>(int32_t, int32_t);
template void Module::processWave<PHASE_DIST_A, PitchVariant::block>(int32_t, int32_t);
template void Module::processWave<PHASE_DIST_A, PitchVariant::linear>(int32_t, int32_t);
template void Module::processWave<PHASE_DIST_A, PitchVariant::oct>(int32_t, int32_t);

// A harmonic waveshaper: no pitch, phase or limit; PWD is the phase.
void Module::processPhaseExt(int32_t bufferOffset, int32_t sampleCount) {
  const float* row = rowFor(voice.waveformA, voice.tableA, static_cast<uint32_t>(voice.countA));
  const float* pwd = voice.pwd + bufferOffset;
  float* out = voice.output + bufferOffset;
  const CheckedRead read{loadClamps()};
  for (int32_t k = 0; k < sampleCount; ++k) {
    out[k] = interpolate(row, read.point(kPointsPerCycle * pwd[k]));
  }
}

// ---- sync

template <class Restart>
void Module::runSynced(int32_t bufferOffset, int32_t sampleCount, Restart restartPhase) {
  if (sampleCount <= 0) return;
  const float* sync = voice.sync + bufferOffset;
  float prev = voice.lastSync;
  int32_t start = 0;  // first sample of the pending piece
  for (int32_t k = 0; k < sampleCount; ++k) {
    const float cur = sync[k];
    if (prev <= 0.0f && cur > 0.0f) {
      if (k > start) (this->*voice.innerProcess)(bufferOffset + start, k - start);
      voice.phase = restartPhase(bufferOffset + k, prev, cur);
      start = k;
    }
    prev = cur;
  }
  voice.lastSync = prev;
  (this->*voice.innerProcess)(bufferOffset + start, sampleCount - start);
}

void Module::processSyncLow(int32_t bufferOffset, int32_t sampleCount) {
  runSynced(bufferOffset, sampleCount, [](int32_t, float, float) { return 0.0; });
}

void Module::processSyncHighOct(int32_t bufferOffset, int32_t sampleCount) {
  runSynced(bufferOffset, sampleCount, [this](int32_t at, float prev, float cur) {
    return elapsedSinceCrossing(octIncrement(pitchTables, voice.pitch[at], Rounding::nearest), prev,
                                cur);
  });
}

void Module::processSyncHighLinear(int32_t bufferOffset, int32_t sampleCount) {
  runSynced(bufferOffset, sampleCount, [this](int32_t at, float prev, float cur) {
    return elapsedSinceCrossing(static_cast<double>(voice.pitch[at]) * voice.pitchScale, prev, cur);
  });
}

}  // namespace harmonic_osc
