// The library's single export, main, in the kit's older form.
#include "midi_remapper.h"
#include "se_shell.h"

SE_OLDER_FORM_EXPORT(midi_remapper::Module)
