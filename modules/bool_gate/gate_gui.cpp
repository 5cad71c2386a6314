/*
 * Converts a float to a boolean on the GUI side: start and pin changes both end in convert, which
 * keeps no state.
 */
#include "gate_gui.h"

namespace bool_gate {

void GateGui::initialise(bool alreadyDeclared) {
  if (!alreadyDeclared) {
    for (const se_kit::GuiPinDeclaration& pin : guiPins) {
      addPin(pin.datatype, pin.direction, pin.name);
    }
  }
  convert();
}

void GateGui::onPinChanged(int32_t) { convert(); }

void GateGui::convert() { setPinValue(BOOL_OUT, booleanOf(pinValueAsFloat(FLOAT_IN))); }

}  // namespace bool_gate
