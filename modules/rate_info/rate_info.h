// rate_info: the host's sample rate and six values derived from it, on seven
// audio outputs, in Hz or kHz.
#pragma once

#include <cstdint>

#include "se_module_base.h"

namespace rate_info {

enum Pin : int32_t {
  SAMPLE_RATE_OUTPUT,
  RECIPROCAL_OUTPUT,
  PI_OVER_RATE_OUTPUT,
  NYQUIST_OUTPUT,
  RECIPROCAL_NYQUIST_OUTPUT,
  TWO_PI_OVER_RATE_OUTPUT,
  PI_OUTPUT,
  OUTPUT_MODE_INPUT,
  PIN_COUNT
};
constexpr int32_t OUTPUT_COUNT = PI_OUTPUT + 1;

// "Output Mode": 0 gives the rate in Hz, any other value in kHz.
constexpr int16_t OUTPUT_MODE_HZ = 0;

// The seven output values for one rate and mode, as the outputs carry them.
struct Constants {
  float value[OUTPUT_COUNT];
};
Constants computeConstants(float sampleRate, int16_t outputMode, double piScaled);

// The module descriptor, as getModuleProperties gives it.
void fillDescriptor(SEModuleInfo* info);

// pi times the single-precision 0.1, shared by every instance.
extern double piScaled;

class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  void onInputStatus(SEPin* pin) override;
  void onOpen() override;
  bool describePin(int32_t index, SEPinProperties* properties) override;

  void fillConstants(int32_t bufferOffset, int32_t sampleCount);

 private:
  float* outputs_[OUTPUT_COUNT] = {};
  int16_t outputMode_ = OUTPUT_MODE_HZ;
};

}  // namespace rate_info
