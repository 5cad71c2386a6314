#include "rate_info.h"

#include <algorithm>
#include <iterator>
#include <numbers>

#include "se_pin_description.h"
#include "se_shell.h"

namespace rate_info {

// ----------------------------------------------------------- descriptor ---

namespace {

constexpr const char* about =
    "Host Sample Rate Values\n"
    "Ver:2.0\n"
    "\n"
    "Provides system sample rate information\n"
    "Also common Sample Rate modifications for Maths Functions\n"
    "\n"
    "Every output carries one tenth of the value its name stands for\n"
    "(the volt scale): 44100 Hz reads 44100 V on Sample Rate.\n"
    "Output Mode: Hz or Khz for the rate-based outputs; Pi is the same in both.";

// ----------------------------------------------------------------- pins ---

constexpr se_kit::PinDescription pinTable[PIN_COUNT] = {
    {"Sample Rate", DR_OUT, DT_FSAMPLE},
    {"1/Sample Rate", DR_OUT, DT_FSAMPLE},
    {"Pi/Sample Rate", DR_OUT, DT_FSAMPLE},
    {"Nyquist", DR_OUT, DT_FSAMPLE},
    {"1/Nyquist", DR_OUT, DT_FSAMPLE},
    {"(2Pi/SR) Pi/Nyquist", DR_OUT, DT_FSAMPLE},
    {"Pi", DR_OUT, DT_FSAMPLE},
    {"Output Mode", DR_IN, DT_CHOICE, "0", "Hz,Khz"},
};

}  // namespace

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_Sample_Rate", "HOST_SAMPLE_RATE_QZ2003", about, 2230});
}

double piScaled = 0.0;

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  void* const variables[] = {&outputs_[0], &outputs_[1], &outputs_[2], &outputs_[3],
                             &outputs_[4], &outputs_[5], &outputs_[6], &outputMode_};
  static_assert(std::size(variables) == PIN_COUNT);
  return se_kit::describeFromTable(pinTable, index, variables, properties);
}

// ----------------------------------------------------------------- open ---

void Module::onOpen() {
  SEModule_base::onOpen();
  sleepCountdown_ = blockSize();
  piScaled = std::numbers::pi * static_cast<double>(0.1f);
  setSubProcess(&Module::fillConstants);
}

// --------------------------------------------------------------- status ---

// Whatever changed, every output takes new values once.
void Module::onInputStatus(SEPin*) {
  sleepCountdown_ = blockSize();
  const uint32_t clock = SampleClock();
  for (int32_t pin = 0; pin < OUTPUT_COUNT; ++pin) pinAt(pin)->sendStatus(clock, STREAM_ONE_CHANGE);
}

// ------------------------------------------------------------ per block ---

Constants computeConstants(float sampleRate, int16_t outputMode, double piScaled) {
  const float rate = outputMode == OUTPUT_MODE_HZ ? sampleRate * 0.1f : sampleRate * 0.0001f;
  const float nyquist = rate * 0.5f;
  return {{
      rate,
      0.01f / rate,
      static_cast<float>((piScaled / rate) * 0.1),
      nyquist,
      0.01f / nyquist,
      static_cast<float>((piScaled / nyquist) * 0.1),
      static_cast<float>(piScaled),
  }};
}

void Module::fillConstants(int32_t bufferOffset, int32_t sampleCount) {
  sleepCountdown_ -= sampleCount;
  if (sleepCountdown_ <= 0) requestSleep();

  const Constants constants = computeConstants(sampleRate(), outputMode_, piScaled);
  for (int32_t pin = 0; pin < OUTPUT_COUNT; ++pin) {
    float* first = outputs_[pin] + bufferOffset;
    std::fill(first, first + sampleCount, constants.value[pin]);
  }
}

}  // namespace rate_info
