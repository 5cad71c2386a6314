// volt_to_khz: a pitch signal (1 V per octave, 0 V = 13.75 Hz) converted to
// kHz (1 V per kHz) by table lookup, in four update modes that trade
// accuracy against downstream work.
#pragma once

#include <cstdint>

#include "se_module_base.h"

namespace volt_to_khz {

enum Pin : int32_t { PITCH_INPUT, KHZ_OUTPUT, MODE_INPUT, PIN_COUNT };

// "Mode" values. Any value outside the list behaves as BLOCK_STATUS.
enum Mode : int16_t { STEP = 0, REALTIME = 1, BLOCK_STATUS = 2, BLOCK_STREAM = 3 };

// lastValue's marker: nothing converted since the last input or mode
// change, so the next per-block call reports a change whatever it converts.
constexpr float kNothingConverted = -10000.0f;

// The module descriptor, as getModuleProperties gives it.
void fillDescriptor(SEModuleInfo* info);

class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  void onInputStatus(SEPin* pin) override;
  void onOpen() override;
  bool describePin(int32_t index, SEPinProperties* properties) override;

  // The only per-block function: every sample, or one value per call.
  void convertPitch(int32_t bufferOffset, int32_t sampleCount);

 private:
  float* pitchBuffer_ = nullptr;
  float* khzBuffer_ = nullptr;
  float lastValue_ = kNothingConverted;  // the limited input last converted per call
  float heldValue_ = 0.0f;               // the input at its last status change (Step)
  SEPin* inPin_ = nullptr;
  SEPin* outPin_ = nullptr;
  bool inputStreaming_ = false;
  bool perSample_ = false;     // Realtime with a streaming input
  bool sleepAllowed_ = false;  // the input is static: count down to sleep
  int16_t mode_ = REALTIME;
};

}  // namespace volt_to_khz
