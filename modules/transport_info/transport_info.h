// transport_info: the host's transport as audio-rate signals: play status,
// tempo, bar, beat, the fraction of the beat and the elapsed time, with a bar
// offset and two beat-numbering modes. Work is spent only on the outputs
// wired when the module opens.
#pragma once

#include <cstdint>

#include "se_module_base.h"

namespace transport_info {

enum Pin : int32_t {
  BAR_START_OFFSET_INPUT,
  PLAY_STATUS_OUTPUT,
  TEMPO_OUTPUT,
  BAR_OUTPUT,
  BEAT_OUTPUT,
  FRACTION_OUTPUT,  // "Beat: Fraction"
  TIME_OUTPUT,      // "Time(s)"
  BEAT_OUTPUT_MODE_INPUT,
  PIN_COUNT
};

// "Beat Output Mode": 0 counts beats through the song, any other value
// within each bar.
constexpr int16_t BEAT_MODE_TRACK = 0;

// HC_TIME_INFO request: quarter-note position, tempo and time signature.
constexpr int32_t kTimeInfoRequest =
    SE_TIME_PPQ_POS_VALID | SE_TIME_TEMPO_VALID | SE_TIME_SIGNATURE_VALID;
static_assert(kTimeInfoRequest == 0x2600);

// The module descriptor, as getModuleProperties gives it.
void fillDescriptor(SEModuleInfo* info);

class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  void onOpen() override;
  bool describePin(int32_t index, SEPinProperties* properties) override;

  // The only per-block function.
  void processTransport(int32_t bufferOffset, int32_t sampleCount);

 private:
  // An output that changes rarely: reported as a single change and written
  // for about a block after it.
  struct HeldOutput {
    SEPin* pin = nullptr;
    bool wired = false;
    float value = 0.0f;
    int32_t countdown = -1;  // samples still to write; below 0 nothing is written
  };

  void setScales();
  void readRecord(const SETimeInfo& info, int32_t bufferOffset);
  void countBeat(int64_t beat, int32_t numerator, uint32_t clock);
  void report(HeldOutput& output, float value, uint32_t clock);
  void writeFraction(int32_t bufferOffset, int32_t sampleCount);
  void writeTime(int32_t bufferOffset, int32_t sampleCount);
  static void writeHeld(HeldOutput& output, float* buffer, int32_t bufferOffset,
                        int32_t sampleCount);

  // Pin variables: output buffers and the two inputs.
  float* playBuffer_ = nullptr;
  float* tempoBuffer_ = nullptr;
  float* barBuffer_ = nullptr;
  float* beatBuffer_ = nullptr;
  float* fractionBuffer_ = nullptr;
  float* timeBuffer_ = nullptr;
  int16_t barStartOffset_ = 0;
  int16_t beatOutputMode_ = BEAT_MODE_TRACK;

  HeldOutput tempo_;
  HeldOutput play_;
  HeldOutput bar_;
  HeldOutput beat_;
  bool fractionWired_ = false;
  bool timeWired_ = false;

  // Until the first record every value counts as changed.
  bool awaitingRecord_ = true;
  double lastTempo_ = 0.0;
  bool playing_ = false;
  int64_t lastBeat_ = 0;
  int64_t lastBar_ = 0;

  // Per-sample steps and scales, for this instance's sample rate.
  float scaledRate_ = 0.0f;  // the rate the scales were made for
  double beatScale_ = 0.0;   // 1 / (240 x sample rate)
  double timeScale_ = 0.0;   // 0.1 / sample rate
  double beatInc_ = 0.0;     // beats of the time signature per sample; 0 when stopped
  float timeInc_ = 0.0f;     // 1 while playing, else 0

  double fraction_ = 0.0;  // position within the beat last reported
  double timePos_ = 0.0;   // position in samples
  int32_t cachedBlockSize_ = 0;
};

}  // namespace transport_info
