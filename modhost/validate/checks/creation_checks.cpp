// creation.*: what makeModule (or main) gives for good and bad arguments.
#include <array>
#include <utility>

#include "validate/checks/checks.h"
#include "validate/checks/raw_objects.h"
#include "validate/validate_context.h"

namespace modhost::checks {
namespace {

// An empty first part adds no separator, so callers can start from an empty string and fold each
// problem in.
std::string join(const std::string& a, const std::string& b) {
  return a.empty() ? b : a + "; " + b;
}

// What is wrong with a record, against the form and fields expected.
std::string recordProblems(const SEModuleRecord& record, int32_t form, bool wantsProcess,
                           bool wantsEvent, void* hostValue) {
  // Problems are gathered rather than returned at the first one, so a single report shows all that
  // is wrong with the record. An empty result means the record is as expected.
  std::string problems;
  if (record.magic != SE_RECORD_MAGIC) problems = join(problems, "magic is not SE_RECORD_MAGIC");
  if (record.form != form) {
    problems = join(problems,
                    "form " + std::to_string(record.form) + ", expected " + std::to_string(form));
  }
  if (record.dispatcher == nullptr) problems = join(problems, "no dispatcher");
  if (wantsProcess && record.process == nullptr) problems = join(problems, "no per-block function");
  // The two flags work both ways: a function that is required must be there, and one that is not
  // wanted must be null. The same holds for the event function below.
  if (!wantsProcess && record.process != nullptr) {
    problems = join(problems, "a per-block function where none belongs");
  }
  if (wantsEvent && record.event == nullptr) problems = join(problems, "no event function");
  if (!wantsEvent && record.event != nullptr) {
    problems = join(problems, "an event function where none belongs");
  }
  // Compared by address: the record must hold the very callback and host value that were passed
  // in, not merely something that behaves alike.
  if (record.host != &quietHost) problems = join(problems, "host is not the callback given");
  if (record.hostValue != hostValue) problems = join(problems, "hostValue is not the value given");
  return problems;
}

CheckResult badArguments(ModuleContext& context) {
  if (context.older()) return CheckResult::skip("older form: main takes no flag or type");
  const Library& library = *context.library();
  // The first three pairs join a non-zero flag with a valid type, the other four a zero flag with
  // an invalid type. A module that ignores one of the two arguments is therefore caught by the
  // pairs that are wrong in that argument alone.
  static constexpr std::array<std::pair<int32_t, int32_t>, 7> kCalls = {
      {{1, SE_TYPE_DSP}, {-1, SE_TYPE_DSP}, {2, SE_TYPE_GUI}, {0, 0}, {0, 3}, {0, -1}, {0, 100}}};
  std::string problems;
  for (const auto& [flag, type] : kCalls) {
    RawObject object = RawObject::make(library, flag, type);
    if (object.record() != nullptr) {
      problems = join(problems, "makeModule(" + std::to_string(flag) + ", " + std::to_string(type) +
                                    ") made an object");
    }
  }
  // Reached after all seven calls, so the message lists each pair that made an object, not just
  // the first.
  if (!problems.empty()) return CheckResult::fail(problems + " (expected null)");
  return CheckResult::pass("non-zero flags (1, -1, 2) and types 0, 3, -1 and 100 all gave null");
}

CheckResult dspRecord(ModuleContext& context) {
  const Library& library = *context.library();
  RawObject object = RawObject::makeDsp(library);
  const char* maker = context.older() ? "main" : "makeModule(0, 1)";
  if (object.record() == nullptr) return CheckResult::fail(std::string(maker) + " gave null");
  // What is expected depends on the form. An older record needs a per-block function, no event
  // function and a null host value; a current one needs both functions and the value from
  // rawHostValue().
  const std::string problems =
      context.older()
          ? recordProblems(*object.record(), SE_FORM_OLDER, true, false, nullptr)
          : recordProblems(*object.record(), SE_FORM_CURRENT, true, true, rawHostValue());
  if (!problems.empty()) return CheckResult::fail(std::string(maker) + ": " + problems);
  return CheckResult::pass(std::string(maker) + " gave a record of the " +
                           (context.older() ? "older" : "current") +
                           " form with its functions, the callback and the host value");
}

CheckResult guiRecord(ModuleContext& context) {
  if (context.older()) return CheckResult::skip("older form: there is no GUI side");
  RawObject object = RawObject::make(*context.library(), 0, SE_TYPE_GUI);
  // Null passes here, unlike in dspRecord, because a module may do without a GUI side. Only a
  // record that does exist is examined.
  if (object.record() == nullptr)
    return CheckResult::pass("makeModule(0, 2) gave null: no GUI side");
  // A GUI-side record must have neither a per-block nor an event function, hence the two false
  // arguments.
  const std::string problems =
      recordProblems(*object.record(), SE_FORM_GUI, false, false, rawHostValue());
  if (!problems.empty()) return CheckResult::fail("makeModule(0, 2): " + problems);
  return CheckResult::pass("makeModule(0, 2) gave a GUI-side record (closed again)");
}

constexpr Check kChecks[] = {
    {"creation.bad_arguments", kLevelStatic,
     "makeModule with a non-zero flag or a type other than 1 and 2 gives null", &badArguments},
    {"creation.dsp_record", kLevelStatic,
     "the DSP object's record has the magic, the form, its functions and the host's values",
     &dspRecord},
    {"creation.gui_record", kLevelStatic, "makeModule type 2 gives null or a GUI-side record",
     &guiRecord},
};

}  // namespace

// The span refers to the constexpr table above, which has static storage, so callers may keep it
// for as long as the program runs.
std::span<const Check> creationChecks() { return kChecks; }

}  // namespace modhost::checks
