// The library's exports: descriptor, object creation, entry point.
#include "se_gui_base.h"
#include "se_shell.h"
#include "transport_info.h"

SE_MODULE_EXPORTS(transport_info::Module, se_kit::GuiModule, transport_info::fillDescriptor)
