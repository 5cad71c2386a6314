/*
 * Fills seven audio outputs with constants derived from the host's sample rate. A status change on
 * an input reports one change on each output and arms the sleep countdown; fillConstants then
 * works the values out from the current rate and mode and writes them until the countdown ends.
 * onOpen must run before the first block, because the pi-based outputs take their factor from
 * piScaled, which is zero until then.
 */
#include "rate_info.h"

#include <algorithm>
#include <numbers>

#include "se_pin_declaration.h"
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

}  // namespace

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_Sample_Rate", "HOST_SAMPLE_RATE_QZ2003", about, 2230});
}

double piScaled = 0.0;

// ----------------------------------------------------------------- pins ---

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  using Pins = se_kit::Pins<Module>;
  // An output's Pin value is also its slot in outputs_ and in Constants::value, so the enum, this
  // table and the list in computeConstants must keep the same order.
  static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
      Pins::audioOut<&Module::outputs_, SAMPLE_RATE_OUTPUT>(SAMPLE_RATE_OUTPUT, "Sample Rate"),
      Pins::audioOut<&Module::outputs_, RECIPROCAL_OUTPUT>(RECIPROCAL_OUTPUT, "1/Sample Rate"),
      Pins::audioOut<&Module::outputs_, PI_OVER_RATE_OUTPUT>(PI_OVER_RATE_OUTPUT, "Pi/Sample Rate"),
      Pins::audioOut<&Module::outputs_, NYQUIST_OUTPUT>(NYQUIST_OUTPUT, "Nyquist"),
      Pins::audioOut<&Module::outputs_, RECIPROCAL_NYQUIST_OUTPUT>(RECIPROCAL_NYQUIST_OUTPUT,
                                                                   "1/Nyquist"),
      Pins::audioOut<&Module::outputs_, TWO_PI_OVER_RATE_OUTPUT>(TWO_PI_OVER_RATE_OUTPUT,
                                                                 "(2Pi/SR) Pi/Nyquist"),
      Pins::audioOut<&Module::outputs_, PI_OUTPUT>(PI_OUTPUT, "Pi"),
      Pins::choiceIn<&Module::outputMode_>(OUTPUT_MODE_INPUT, "Output Mode", "0", "Hz,Khz"),
  });
  return pins.describe(*this, index, properties);
}

// ----------------------------------------------------------------- open ---

void Module::onOpen() {
  // The single-precision 0.1 widened to double is slightly above 0.1, so this differs in its low
  // digits from pi * 0.1. Each instance stores the same value, so opening another one changes
  // nothing for those already running.
  piScaled = std::numbers::pi * static_cast<double>(0.1f);
  setSubProcess(&Module::fillConstants);
}

// --------------------------------------------------------------- status ---

// Whatever changed, every output takes new values once.
void Module::onInputStatus(SEPin*) {
  armSleepCountdown();
  const uint32_t clock = SampleClock();
  // Relies on the outputs being the first pins, numbered from 0.
  for (int32_t pin = 0; pin < OUTPUT_COUNT; ++pin) pinAt(pin)->sendStatus(clock, STREAM_ONE_CHANGE);
}

// ------------------------------------------------------------ per block ---

Constants computeConstants(float sampleRate, int16_t outputMode, double piScaled) {
  // The rate already holds the tenth of the volt scale: 44100 Hz gives 4410, or 4.41 in kHz mode.
  // Dividing 0.01 by it therefore yields a tenth of the reciprocal, 0.01 / 4410 = 2.27e-6. In
  // piScaled / rate the two tenths cancel, so that quotient needs a further 0.1.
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
  countDownToSleep(sampleCount);

  // Computed on each call rather than cached, so a new rate or mode needs no separate update step.
  const Constants constants = computeConstants(sampleRate(), outputMode_, piScaled);
  for (int32_t pin = 0; pin < OUTPUT_COUNT; ++pin) {
    float* first = outputs_[pin] + bufferOffset;
    std::fill(first, first + sampleCount, constants.value[pin]);
  }
}

}  // namespace rate_info
