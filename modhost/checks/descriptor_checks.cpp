// descriptor.*: getModuleProperties (or the older form's module-info
// request) and the uniqueness of ids.
#include <array>
#include <cstring>

#include "checks/checks.h"
#include "checks/raw_objects.h"
#include "json_values.h"
#include "validate_context.h"

namespace modhost::checks {
namespace {

// What the host passes in: values a module has no reason to write.
constexpr int32_t kHostFlags = 0x2A5;
constexpr int32_t kHostGuiFlags = 0;
// Non-zero, so clearing the field shows up as a change just as filling it in does.
constexpr int32_t kHostSdkVersion = 0x5EED;
const char kHostText[] = "(the host's text)";

SEModuleInfo hostRecord() {
  SEModuleInfo info;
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
  // The three texts are compared by address, not by characters: a module that stores its own
  // pointer counts as having changed the field even if the text reads the same.
  if (before.name != after.name) add("name");
  if (before.id != after.id) add("id");
  if (before.about != after.about) add("about");
  if (before.flags != after.flags) add("flags");
  if (before.guiFlags != after.guiFlags) add("guiFlags");
  if (before.sdkVersion != after.sdkVersion) add("sdkVersion");
  return fields;
}

bool emptyText(const char* text) { return text == nullptr || *text == '\0'; }

// Counts newlines plus one, so a text with one newline gives 2 and an empty text gives 1; the text
// must not be null.
int lineCount(const char* text) {
  int lines = 1;
  for (const char* c = text; *c != '\0'; ++c) lines += *c == '\n' ? 1 : 0;
  return lines;
}

// Calls getModuleProperties with several non-zero flags and gathers the problems of all of them
// into one message, so one bad flag does not hide the next. The older form is skipped before the
// function is fetched, as it has none.
CheckResult flagHandling(ModuleContext& context) {
  if (context.older()) {
    return CheckResult::skip(
        "older form: no getModuleProperties, the descriptor comes from the module-info request");
  }
  const SEGetModulePropertiesFunction get = context.library()->getModuleProperties();
  std::string problems;
  // 256 has a zero low byte, so it exposes a module that tests only that part of the flag; -1 has
  // every bit set.
  static constexpr std::array<int32_t, 4> kFlags = {1, 2, -1, 256};
  for (int32_t flag : kFlags) {
    // A fresh record for each flag keeps a change made under one flag from being reported again
    // under the next.
    SEModuleInfo info = hostRecord();
    const SEModuleInfo before = info;
    const int32_t result = get(flag, &info);
    std::string problem;
    if (result != 0) problem = "returned " + std::to_string(result);
    const std::string changed = changedFields(before, info);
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

// Asks for the descriptor by the route the module's form offers, then judges both forms by the
// same rules, except that sdkVersion has to stay untouched only in the older form.
CheckResult fields(ModuleContext& context) {
  SEModuleInfo info = hostRecord();
  // The texts start as null, so one the module never sets is reported as missing instead of
  // passing with the host's placeholder.
  info.name = info.id = info.about = nullptr;
  const SEModuleInfo before = info;
  int32_t result = 0;
  const char* request = "";
  if (context.older()) {
    request = "the module-info request";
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
  // Returning here guarantees that the three texts are neither null nor empty below, which
  // lineCount relies on.
  if (!problems.empty()) return CheckResult::fail(problems);

  std::string text = "name " + quote(info.name) + ", id " + quote(info.id) + ", about text of " +
                     std::to_string(lineCount(info.about)) + " line(s)";
  if (!context.older()) text += ", sdkVersion " + std::to_string(info.sdkVersion);
  text += "; flags left as passed";
  // A changed guiFlags is only noted; unlike a change to flags, it does not fail the check.
  if (info.guiFlags != before.guiFlags) {
    text += "; note: the module sets guiFlags " + std::to_string(info.guiFlags);
  }
  return CheckResult::pass(text);
}

// Collects every module that shares the id, so the failure names all the clashes at once. A
// missing id fails beforehand, since there would be nothing meaningful to compare.
CheckResult uniqueId(ModuleContext& context) {
  const ModuleDescriptor& descriptor = context.library()->descriptor();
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
  // The added 1 counts this module itself next to those in others(): 4 others give 5.
  return CheckResult::pass("id \"" + descriptor.id + "\" is unique among " +
                           std::to_string(context.others().size() + 1) +
                           " module(s) of this run and the deliverables");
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
};

}  // namespace

// The span refers to kChecks, which has static storage duration, so it stays valid after the
// return.
std::span<const Check> descriptorChecks() { return kChecks; }

}  // namespace modhost::checks
