// The library's exports: descriptor, object creation, entry point.
#include "harmonic_osc.h"
#include "se_gui_base.h"
#include "se_shell.h"

SE_MODULE_EXPORTS(harmonic_osc::Module, se_kit::GuiModule, harmonic_osc::fillDescriptor)
