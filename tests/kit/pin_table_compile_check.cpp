// Pin tables the kit must refuse to compile. The build compiles this file
// once per PIN_TABLE_CASE: case 0 is a sound table and must compile, every
// other case holds one fault and must fail with the kit's message for it.
#include "se_pin_declaration.h"

#ifndef PIN_TABLE_CASE
#define PIN_TABLE_CASE 0
#endif

namespace {

enum Pin : int32_t { LEFT_OUTPUT, RIGHT_OUTPUT, MODE_INPUT, PIN_COUNT };

class Module {
 public:
  bool describePin(int32_t index, SEPinProperties* properties) {
    using Pins = se_kit::Pins<Module>;
    static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
#if PIN_TABLE_CASE == 1  // two rows of one type swapped
      Pins::audioOut<&Module::right_>(RIGHT_OUTPUT, "Right"),
          Pins::audioOut<&Module::left_>(LEFT_OUTPUT, "Left"),
#else
      Pins::audioOut<&Module::left_>(LEFT_OUTPUT, "Left"),
          Pins::audioOut<&Module::right_>(RIGHT_OUTPUT, "Right"),
#endif
#if PIN_TABLE_CASE == 2  // a choice bound to an audio buffer
          Pins::choiceIn<&Module::left_>(MODE_INPUT, "Mode", "0", "A,B"),
#elif PIN_TABLE_CASE != 3  // case 3 leaves a pin out
          Pins::choiceIn<&Module::mode_>(MODE_INPUT, "Mode", "0", "A,B"),
#endif
    });
    return pins.describe(*this, index, properties);
  }

 private:
  float* left_ = nullptr;
  float* right_ = nullptr;
  int16_t mode_ = 0;
};

}  // namespace

bool describesItsFirstPin() {
  Module module;
  SEPinProperties properties{};
  return module.describePin(0, &properties);
}
