// The GUI-side object of bool_gate, which does the module's work: it declares
// "Float In" and "Bool Out" and, whenever it starts or a pin changes, reads
// the float and writes the boolean.
#pragma once

#include <cstdint>
#include <iterator>

#include "se_gui_base.h"
#include "se_pin_declaration.h"

namespace bool_gate {

// GUI-side pins, in the order they are declared (their indices).
enum GuiPin : int32_t { FLOAT_IN, BOOL_OUT, GUI_PIN_COUNT };

inline constexpr se_kit::GuiPinDeclaration guiPins[] = {
    {FLOAT_IN, "Float In", DR_IN, DT_FLOAT},
    {BOOL_OUT, "Bool Out", DR_OUT, DT_BOOLEAN},
};
static_assert(std::size(guiPins) == GUI_PIN_COUNT);
static_assert(se_kit::inIndexOrder(guiPins));

// 0 for +0.0 and -0.0, 1 for everything else (negatives and NaN included).
constexpr int32_t booleanOf(float value) { return value == 0.0f ? 0 : 1; }

class GateGui : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;

  ~GateGui() override = default;
  // Declares the pins unless the host already has them, then converts.
  void initialise(bool alreadyDeclared) override;
  // Converts again, whichever pin changed.
  void onPinChanged(int32_t pin) override;

 private:
  // Reads "Float In" and writes "Bool Out", even when the result is unchanged.
  void convert();
};

}  // namespace bool_gate
