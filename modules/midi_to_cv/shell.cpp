// The library's exports: descriptor, object creation, entry point.
#include "midi_to_cv.h"
#include "se_gui_base.h"
#include "se_shell.h"

SE_MODULE_EXPORTS(midi_to_cv::Module, se_kit::GuiModule, midi_to_cv::fillDescriptor)
