#include "bool_gate.h"

#include <cstdio>

#include "se_shell.h"

namespace bool_gate {

// ----------------------------------------------------------- descriptor ---

namespace {

constexpr const char* name = "bool_gate";
constexpr const char* idFormat = "vorlick %s ";

constexpr const char* about =
    "bool_gate module v1.0\n"
    "\n"
    "Float In to Bool Out on the GUI side: Bool Out is false when Float In\n"
    "is zero (+0.0 or -0.0) and true for any other value, negative values and\n"
    "not-a-number included. It converts when the GUI side starts and whenever\n"
    "either pin changes. There is no audio-rate work.";

// Set in place of the host's value: this module's work is on its GUI side.
constexpr int32_t guiFlags = 256;
constexpr int32_t sdkVersion = 2080;

// "vorlick bool_gate " plus its terminator; the trailing blank belongs to the id.
char idBuffer[32];

}  // namespace

void fillDescriptor(SEModuleInfo* info) {
  std::snprintf(idBuffer, sizeof idBuffer, idFormat, name);
  se_shell::fillDescriptor(info, {name, idBuffer, about, sdkVersion});
  info->guiFlags = guiFlags;
}

// ------------------------------------------------------------ DSP side ---

void Module::onOpen() { setSubProcess(&Module::processSleep); }

void Module::processSleep(int32_t, int32_t) { requestSleep(); }

}  // namespace bool_gate
