// The library's exports: descriptor, object creation, entry point.
#include "rate_info.h"
#include "se_gui_base.h"
#include "se_shell.h"

SE_MODULE_EXPORTS(rate_info::Module, se_kit::GuiModule, rate_info::fillDescriptor)
