// The library's exports: descriptor, object creation, entry point.
#include "bool_gate.h"
#include "gate_gui.h"
#include "se_shell.h"

SE_MODULE_EXPORTS(bool_gate::Module, bool_gate::GateGui, bool_gate::fillDescriptor)
