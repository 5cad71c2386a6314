// harmonic_osc: a band-limited additive oscillator. One or two single-cycle
// waveforms, read from precomputed harmonic tables, combine in seven wave
// modes; the harmonic count follows the settings and a frequency limit; hard
// sync per block or per sample; a hold switch freezes the output.
#pragma once

#include <array>
#include <cstdint>

#include "se_module_base.h"
#include "wavetables.h"

namespace harmonic_osc {

enum Pin : int32_t {
  PITCH_INPUT,
  PWD_INPUT,  // "Phase/Width/Depth +/-10"
  SYNC_INPUT,
  WAVE_OUTPUT,
  WAVEFORM_A_INPUT,
  WAVEFORM_B_INPUT,
  HARMONICS_A_INPUT,
  HARMONICS_B_INPUT,
  WAVE_MODE_INPUT,
  FREQ_LIMIT_INPUT,
  LIMIT_FREQ_INPUT,
  PITCH_MODE_INPUT,
  PITCH_MOD_ACCURACY_INPUT,
  SYNC_ACCURACY_INPUT,
  HOLD_INPUT,
  ACTIVE_INPUT,
  PIN_COUNT
};

// "Wave Mode" values; 6 is never listed and has no function.
enum WaveMode : int16_t {
  SINGLE = 0,
  DUAL_PLUS = 1,
  DUAL_MINUS = 2,
  WIDTH_PLUS = 3,
  WIDTH_MINUS = 4,
  PHASE_DIST_A = 5,
  PHASE_DIST_EXT = 7
};

// "Pitch Mode" values. A value outside the list is taken as Khz.
enum PitchMode : int16_t { OCT = 0, KHZ = 1, HZ = 2 };

// How a wave function forms its phase increment: once per call from the
// pitch status (or the first pitch sample), or at every sample from the
// pitch stream, linearly (Khz, Hz) or through the octave tables (Oct).
enum class PitchVariant : int32_t { block, linear, oct };
constexpr int32_t kPitchVariantCount = 3;

// The item list of "Harmonics A" and "Harmonics B": "1,2,...,256" with five
// tabs after every comma that follows a number ending in 9, and five after
// the last number.
constexpr int32_t kHarmonicsListLength = 1045;
extern const std::array<char, kHarmonicsListLength + 1> harmonicsList;

// The module descriptor, as getModuleProperties gives it.
void fillDescriptor(SEModuleInfo* info);

class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  void onInputStatus(SEPin* pin) override;
  void onOpen() override;
  bool describePin(int32_t index, SEPinProperties* properties) override;

  // ---- per-block functions (bufferOffset, sampleCount)
  // The eighteen wave loops, one per wave mode 0 to 5 and pitch variant
  // (voice.h names them: processSingleBlock, ..., processPhaseDistOct).
  template <WaveMode mode, PitchVariant variant>
  void processWave(int32_t bufferOffset, int32_t sampleCount);
  // Wave mode 7: waveform A read at the PWD input as the phase.
  void processPhaseExt(int32_t bufferOffset, int32_t sampleCount);
  // Cut the call at rising zero crossings of "Sync" and run innerProcess on
  // each piece: the phase restarts at 0, or at the phase elapsed since the
  // interpolated crossing (pitch as in the Oct, or the Khz and Hz modes).
  void processSyncLow(int32_t bufferOffset, int32_t sampleCount);
  void processSyncHighOct(int32_t bufferOffset, int32_t sampleCount);
  void processSyncHighLinear(int32_t bufferOffset, int32_t sampleCount);
  // Static outputs: silence, or the last output sample repeated; both ask
  // to sleep once the sleep countdown has run out.
  void processOff(int32_t bufferOffset, int32_t sampleCount);
  void processHold(int32_t bufferOffset, int32_t sampleCount);

  // What the per-block functions read and write.
  struct Voice {
    float* pitch = nullptr;  // pin buffers
    float* pwd = nullptr;
    float* sync = nullptr;
    float* output = nullptr;
    const float* tableA = nullptr;  // waveTables entries
    const float* tableB = nullptr;
    int16_t waveformA = 0;  // pin values
    int16_t waveformB = 0;
    int32_t countA = 0;  // harmonic counts, 1 to 256 once set
    int32_t countB = 0;
    int16_t limitFreq = 0;  // "Limit Freq?": 0 OFF
    float limitHz = 0.0f;   // at least 1 once set
    int16_t pitchMode = OCT;
    float pitchScale = 0.0f;               // pitchTables.khzScale or .hzScale
    double increment = 0.0;                // cycles per sample from the last pitch status
    int32_t staticLimit = kHarmonicCount;  // harmonicLimitAt a pitch that is not streaming
    double phase = 0.0;                    // cycles, in [0, 1) between calls
    bool pitchStreaming = false;
    bool pwdStreaming = false;
    float pwdValue = 0.0f;                                     // PWD while it is not streaming
    float lastSync = 0.0f;                                     // the sync sample seen last
    void (Module::*innerProcess)(int32_t, int32_t) = nullptr;  // run by the sync wrappers
  };

  // What the status handling keeps.
  struct Control {
    float* freqLimit = nullptr;  // pin buffer, read at its status changes only
    bool syncStreaming = false;
    int32_t cachedBlockSize = 0;
    SEPin* statusPin = nullptr;  // "Wave.Out"
    int16_t waveMode = SINGLE;   // pin values
    int16_t harmonicsA = 0;
    int16_t harmonicsB = 0;
    int16_t pitchModAccuracy = 0;  // 0 Low
    int16_t syncAccuracy = 0;      // 0 Low
    int16_t hold = 0;              // 0 OFF
    int16_t active = 0;            // 0 OFF
    // Silent because "Wave Mode" names no function (processOff installed and
    // STREAM_ONE_CHANGE sent for that reason).
    bool modeSilenced = false;
    // The status sent last and its clock, so that a repeat at one clock is
    // not sent twice.
    int32_t sentStatus = -1;
    uint32_t sentClock = 0;
  };

  Voice voice;
  Control control;
  PitchTables pitchTables;  // for this instance's sample rate, filled in onOpen

 private:
  void convertPitch(float pitch);
  void selectProcess();
  void installStatic(void (Module::*function)(int32_t, int32_t));
  void reportRunning();
  void sendOutputStatus(int32_t status);
  bool running() const { return control.hold == 0 && control.active != 0; }

  template <class Restart>
  void runSynced(int32_t bufferOffset, int32_t sampleCount, Restart restartPhase);
};

}  // namespace harmonic_osc
