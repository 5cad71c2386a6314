// descriptor.*: getModuleProperties (or the older form's module-info
// request), the uniqueness of ids, and how long loading, the descriptor and
// the pin descriptions take.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/json_values.h"
#include "core/pin_info.h"
#include "validate/checks/checks.h"
#include "validate/checks/raw_objects.h"
#include "validate/validate_context.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace modhost::checks {
namespace {

// What the host passes in: values a module has no reason to write.
constexpr int32_t kHostFlags = 0x2A5;
constexpr int32_t kHostGuiFlags = 0;
constexpr int32_t kHostSdkVersion = 0x5EED;
// One array serves all three text fields, and its address is what changedFields compares, so it
// has to outlive each record built from it.
const char kHostText[] = "(the host's text)";

SEModuleInfo hostRecord() {
  SEModuleInfo info;
  // Clears the whole record first, so that nothing a module might read from it is left
  // indeterminate.
  std::memset(&info, 0, sizeof info);
  info.name = kHostText;
  info.id = kHostText;
  info.about = kHostText;
  info.flags = kHostFlags;
  info.guiFlags = kHostGuiFlags;
  info.sdkVersion = kHostSdkVersion;
  return info;
}

// The fields of `after` that differ from `before`, by name.
std::string changedFields(const SEModuleInfo& before, const SEModuleInfo& after) {
  std::string fields;
  auto add = [&fields](const char* name) {
    fields += (fields.empty() ? "" : ", ") + std::string(name);
  };
  // The texts are compared as pointers, not by content. A module that stores its own pointer
  // counts as having changed the field even if the text there reads the same.
  if (before.name != after.name) add("name");
  if (before.id != after.id) add("id");
  if (before.about != after.about) add("about");
  if (before.flags != after.flags) add("flags");
  if (before.guiFlags != after.guiFlags) add("guiFlags");
  if (before.sdkVersion != after.sdkVersion) add("sdkVersion");
  return fields;
}

// Null and "" are treated alike, so one test covers a field left unset and one set to nothing.
bool emptyText(const char* text) { return text == nullptr || *text == '\0'; }

// Counts newlines and adds one: "a\nb" gives 2, "a\n" also gives 2 and an empty text gives 1. The
// text must not be null; fields() makes sure of that before calling.
int lineCount(const char* text) {
  int lines = 1;
  for (const char* c = text; *c != '\0'; ++c) lines += *c == '\n' ? 1 : 0;
  return lines;
}

CheckResult flagHandling(ModuleContext& context) {
  if (context.older()) {
    return CheckResult::skip(
        "older form: no getModuleProperties, the descriptor comes from the module-info request");
  }
  const SEGetModulePropertiesFunction get = context.library()->getModuleProperties();
  std::string problems;
  static constexpr std::array<int32_t, 4> kFlags = {1, 2, -1, 256};
  for (int32_t flag : kFlags) {
    // A fresh record for each flag, so that a write made during one call is not blamed on the next
    // flag as well.
    SEModuleInfo info = hostRecord();
    const SEModuleInfo before = info;
    const int32_t result = get(flag, &info);
    std::string problem;
    if (result != 0) problem = "returned " + std::to_string(result);
    const std::string changed = changedFields(before, info);
    // A wrong return value and a changed record are reported together, for example "flag 2
    // returned 1 and changed name, id".
    if (!changed.empty())
      problem += (problem.empty() ? "" : " and ") + std::string("changed ") + changed;
    if (!problem.empty()) {
      problems += (problems.empty() ? "" : "; ") + std::string("flag ") + std::to_string(flag) +
                  " " + problem;
    }
  }
  if (!problems.empty()) {
    return CheckResult::fail(problems + " (expected 0 and the record untouched)");
  }
  return CheckResult::pass("flags 1, 2, -1 and 256 returned 0 and left the record untouched");
}

CheckResult fields(ModuleContext& context) {
  SEModuleInfo info = hostRecord();
  // The texts start as null here, not as the host's text. Otherwise a module that wrote nothing
  // would still appear to have a name, an id and an about text.
  info.name = info.id = info.about = nullptr;
  // Taken after the texts are cleared and before the request, so it holds the numeric fields
  // exactly as the module receives them.
  const SEModuleInfo before = info;
  int32_t result = 0;
  const char* request = "";
  if (context.older()) {
    request = "the module-info request";
    // In the older form the descriptor comes from a dispatcher request, which needs a live object;
    // the current form answers without one.
    RawObject object = RawObject::makeDsp(*context.library());
    if (object.record() == nullptr) return CheckResult::fail("main made no object");
    result = static_cast<int32_t>(
        object.record()->dispatcher(object.record(), SE_OP_MODULE_INFO, 0, 0, &info, 0.0f));
  } else {
    request = "getModuleProperties(0)";
    result = context.library()->getModuleProperties()(0, &info);
  }

  std::string problems;
  auto problem = [&problems](const std::string& text) {
    problems += (problems.empty() ? "" : "; ") + text;
  };
  if (result != 1)
    problem(std::string(request) + " returned " + std::to_string(result) + ", expected 1");
  if (emptyText(info.name)) problem("no name");
  if (emptyText(info.id)) problem("no id");
  if (emptyText(info.about)) problem("no about text");
  if (info.flags != before.flags) {
    problem("flags changed from " + std::to_string(before.flags) + " to " +
            std::to_string(info.flags) + " (expected as the host passed it)");
  }
  if (context.older() && info.sdkVersion != before.sdkVersion) {
    problem("sdkVersion changed to " + std::to_string(info.sdkVersion) +
            " (the older form leaves it as the host passed it)");
  }
  // Returning here also guards what follows: past this point the three texts are known to be
  // non-null, as quote and lineCount are given them directly.
  if (!problems.empty()) return CheckResult::fail(problems);

  std::string text = "name " + quote(info.name) + ", id " + quote(info.id) + ", about text of " +
                     std::to_string(lineCount(info.about)) + " line(s)";
  if (!context.older()) text += ", sdkVersion " + std::to_string(info.sdkVersion);
  text += "; flags left as passed";
  // A changed guiFlags is mentioned in the passing text but does not fail the check, unlike a
  // changed flags field.
  if (info.guiFlags != before.guiFlags) {
    text += "; note: the module sets guiFlags " + std::to_string(info.guiFlags);
  }
  return CheckResult::pass(text);
}

CheckResult uniqueId(ModuleContext& context) {
  const ModuleDescriptor& descriptor = context.library()->descriptor();
  // Without an id there is nothing to compare, and two modules that both lack one would otherwise
  // be reported as clashing with each other.
  if (!descriptor.valid || descriptor.id.empty()) {
    return CheckResult::fail("the module gives no id to compare");
  }
  std::string clashes;
  for (const KnownModule& other : context.others()) {
    if (other.id != descriptor.id) continue;
    clashes += (clashes.empty() ? "" : ", ") + other.name + " (" + other.path + ")";
  }
  if (!clashes.empty()) {
    return CheckResult::fail("id \"" + descriptor.id + "\" is also the id of " + clashes);
  }
  // others() must not contain the module under test, or it would clash with itself; the 1 added
  // here counts it in the total.
  return CheckResult::pass("id \"" + descriptor.id + "\" is unique among " +
                           std::to_string(context.others().size() + 1) +
                           " module(s) of this run and the deliverables");
}

// ------------------------------------------------------- load budget ---

constexpr double kLoadBudget = 0.100;  // seconds, for each of the three steps
constexpr int kFreshLoads = 3;

// Used to name the scratch folder, so that runs going on at the same time in different processes
// do not share one.
int processId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

std::string milliseconds(double seconds) {
  char text[32];
  // Three decimals of a millisecond: 0.0123456 seconds becomes "12.346 ms". snprintf cuts off what
  // does not fit the buffer instead of writing past it.
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000.0);
  return text;
}

// The three steps of one fresh load, in seconds.
struct LoadTimes {
  double load = 0.0;        // the system's loader and the library's own initialisation
  double descriptor = 0.0;  // getModuleProperties(0) (older form: main, module info, close)
  double pins = 0.0;        // making a DSP object and describing its pins
};

// A folder of the check's own under the system's temporary folder, removed
// again with what it holds.
class ScratchFolder {
 public:
  // Failure is reported through error rather than thrown, so the caller must test it before using
  // path().
  explicit ScratchFolder(std::error_code& error) {
    // Counts the folders made by this process, so a second one gets another name: with process id
    // 4711 they end in 4711_0 and 4711_1.
    static int made = 0;
    path_ = std::filesystem::temp_directory_path(error);
    if (error) return;
    path_ /= "modhost_load_" + std::to_string(processId()) + "_" + std::to_string(made++);
    // Process ids are reused, so a folder left by an earlier process could bear this name.
    // Emptying it first keeps old copies out of the way.
    std::filesystem::remove_all(path_, error);
    std::filesystem::create_directories(path_, error);
  }
  ~ScratchFolder() {
    // The overload taking an error code is used because an exception must not leave a destructor.
    // A file that cannot be removed does not alter the check's result.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is ruled out because each copy's destructor would remove the same folder, perhaps
  // while another still needed it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Loads `path` as a library not loaded before (a copy of the module's file:
// the system's loader does all its work again, and the library's own
// initialisation runs again), reads the descriptor and describes the pins.
LoadTimes freshLoad(const std::string& path) {
  LoadTimes times;
  // Declared outside the inner block, so the object made there is destroyed while its library is
  // still held.
  std::shared_ptr<Library> library = Library::loadPath(path);
  times.load = library->loadSeconds();
  times.descriptor = library->descriptorSeconds();
  // The clock starts after loading and the descriptor, whose times the Library measured itself, so
  // the three steps do not overlap.
  const auto start = std::chrono::steady_clock::now();
  {
    RawObject object = RawObject::makeDsp(*library);
    if (object.record() == nullptr || object.record()->dispatcher == nullptr) {
      // loadBudget does not catch this, so it ends the check by leaving through it to whoever
      // called.
      throw RunError("the fresh copy made no DSP object");
    }
    const std::vector<PinInfo> pins = describePins(object.record(), library->form(), 0);
    // Read inside the block, before the object goes away, so that closing it is not counted in the
    // time.
    times.pins = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return times;
}

CheckResult loadBudget(ModuleContext& context) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Lives to the end of the function, so the folder and any copy still in it are removed on each
  // way out, including the early returns and an exception.
  const ScratchFolder folder(error);
  if (error) {
    return CheckResult::skip("no folder for fresh copies of the library: " + error.message());
  }
  const fs::path original(context.library()->path());
  std::vector<LoadTimes> loads;
  for (int i = 1; i <= kFreshLoads; ++i) {
    // Each load gets a file name of its own, such as gain_load1.dll and gain_load2.dll for
    // gain.dll, so the loader does not take it for a library it already has.
    const fs::path copy = folder.path() / (original.stem().string() + "_load" + std::to_string(i) +
                                           original.extension().string());
    // A copy that fails says nothing about the module's speed, so the check is skipped rather than
    // failed.
    if (!fs::copy_file(original, copy, error)) {
      return CheckResult::skip("the library could not be copied for a fresh load: " +
                               error.message());
    }
    loads.push_back(freshLoad(copy.string()));
    // Unloaded again when the last Library holding it is gone.
    fs::remove(copy, error);
  }
  // The fastest of the fresh loads for each step: a module that is slow is
  // slow every time, while a busy machine only slows some of them.
  LoadTimes best = loads.front();
  // Each step's minimum is taken separately, so best may mix different loads. Load times of 140,
  // 60 and 65 ms give 60 ms, which is within the budget even though one load was not.
  for (const LoadTimes& times : loads) {
    best.load = std::min(best.load, times.load);
    best.descriptor = std::min(best.descriptor, times.descriptor);
    best.pins = std::min(best.pins, times.pins);
  }
  const std::string times = "loading " + milliseconds(best.load) + ", the descriptor " +
                            milliseconds(best.descriptor) + ", making an object and describing " +
                            "its pins " + milliseconds(best.pins);
  const std::string how = " (the fastest of " + std::to_string(kFreshLoads) +
                          " fresh loads of a copy; the budget is " + milliseconds(kLoadBudget) +
                          " each)";
  std::string over;
  auto note = [&over](const char* step, double seconds) {
    // The limit is inclusive: a step that takes exactly 100 ms passes.
    if (seconds <= kLoadBudget) return;
    over += (over.empty() ? "" : ", ") + std::string(step) + " took " + milliseconds(seconds);
  };
  note("loading", best.load);
  note("the descriptor", best.descriptor);
  note("the pin descriptions", best.pins);
  if (!over.empty()) return CheckResult::fail(over + how + ": " + times);
  // The first load's time is given for comparison and is not held against the budget.
  return CheckResult::pass(times + how + "; the first load in this process took " +
                           milliseconds(context.library()->loadSeconds()));
}

constexpr Check kChecks[] = {
    {"descriptor.flag_handling", kLevelStatic,
     "getModuleProperties with a non-zero flag returns 0 and leaves the record untouched",
     &flagHandling},
    {"descriptor.fields", kLevelStatic,
     "the descriptor request returns 1 with a name, an id and an about text, flags as passed",
     &fields},
    {"descriptor.unique_id", kLevelStatic,
     "no other module of the run or deliverable has the same id", &uniqueId},
    {"descriptor.load_budget", kLevelStatic,
     "loading the library, reading its descriptor and describing its pins take at most 100 ms "
     "each",
     &loadBudget},
};

}  // namespace

std::span<const Check> descriptorChecks() { return kChecks; }

}  // namespace modhost::checks
