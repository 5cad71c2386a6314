// `modhost info`: a library's descriptor and pin tables, as text and as JSON.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/gui_instance.h"
#include "core/library.h"
#include "core/pin_info.h"

namespace modhost {

struct ModuleInfo {
  std::shared_ptr<Library> library;
  std::vector<PinInfo> pins;    // every description of the DSP side
  std::vector<GuiPin> guiPins;  // the GUI side's pins (none without a GUI object)
};

// Loads the library (name or path) and describes both sides. Throws
// UsageError if the library cannot be loaded, RunError if it makes no object.
ModuleInfo readModuleInfo(const std::string& nameOrPath);

nlohmann::ordered_json moduleInfoJson(const ModuleInfo& info);
// The table `modhost info` prints; a long item list is wrapped to `width`
// columns, its continuation lines indented under the column.
std::string moduleInfoText(const ModuleInfo& info, size_t width = 100);

// Names of the IO_* bits set in `flags`, e.g. "IO_REPEATING"; other bits in hex.
std::vector<std::string> pinFlagNames(int32_t flags);

}  // namespace modhost
