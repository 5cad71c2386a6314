// The library's exports: descriptor, object creation, entry point.
#include "note_keeper.h"
#include "se_gui_base.h"
#include "se_shell.h"

SE_MODULE_EXPORTS(note_keeper::Module, se_kit::GuiModule, note_keeper::fillDescriptor)
