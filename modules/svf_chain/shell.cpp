// The library's exports: descriptor, object creation, entry point.
#include "se_gui_base.h"
#include "se_shell.h"
#include "svf_chain.h"

SE_MODULE_EXPORTS(svf_chain::Module, se_kit::GuiModule, svf_chain::fillDescriptor)
