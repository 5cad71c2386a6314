// The library's exports: descriptor, object creation, entry point.
#include "se_gui_base.h"
#include "se_shell.h"
#include "volt_to_khz.h"

SE_MODULE_EXPORTS(volt_to_khz::Module, se_kit::GuiModule, volt_to_khz::fillDescriptor)
