// The modhost command line: list, info, run, resolve, validate, --version (docs/modhost.md).
#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "cli/version.h"
#include "core/errors.h"
#include "validate/validate.h"

namespace {

// A seed of digits only, within 64 bits.
uint64_t seedValue(const std::string& text) {
  uint64_t seed = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and takes no minus sign for an unsigned value, so " 5" and "-1"
  // both fail. "12x" stops at the x, which the test of stop catches, and 18446744073709551616 is
  // reported as out of range.
  const auto [stop, error] = std::from_chars(text.data(), end, seed);
  if (text.empty() || error != std::errc() || stop != end || text.front() == '+') {
    throw modhost::UsageError(
        "", "--seed", "expected an integer from 0 to 18446744073709551615, not \"" + text + "\"");
  }
  return seed;
}

// Declares the whole command line first, parses it once, then hands the filled options to one
// command. CLI11 keeps references to the variables given to it, so they have to live in this
// function until parse() is done.
int runCommandLine(int argc, char** argv) {
  CLI::App app{"modhost: loads module libraries and drives them the way the synthesizer host does",
               "modhost"};
  // Exactly one subcommand has to be given, which the dispatch at the end relies on.
  app.require_subcommand(1);
  // Module paths start with a slash; never take one for a Windows-style option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", modhost::versionLine(),
                       "print the version and the commit modhost was built from");

  CLI::App* list =
      app.add_subcommand("list", "list the deliverables found beside modhost or in MODHOST_PATH");
  // The initial value is what stands when the flag is absent; the same goes for the other flags
  // here.
  bool listJson = false;
  list->add_flag("--json", listJson, "write a JSON array of the deliverables instead of a table");

  CLI::App* info = app.add_subcommand("info", "show a module's descriptor and pin table");
  std::string infoModule;
  bool infoJson = false;
  info->add_option("module", infoModule, "deliverable name or library path")->required();
  info->add_flag("--json", infoJson, "write JSON instead of a table");

  CLI::App* run =
      app.add_subcommand("run", "run a scenario or a patch and write its trace and outputs");
  modhost::RunCommandOptions runOptions;
  run->add_option("scenario", runOptions.scenario,
                  "scenario or patch file (JSON; a patch has \"instances\"); - reads standard "
                  "input")
      ->required();
  // The default in this help text is worked out in runRunCommand, not by CLI11, which leaves the
  // string empty.
  run->add_option("--out", runOptions.out,
                  "output folder (default: out/<file name>; out/stdin for -)");
  run->add_flag("--inline", runOptions.inlineSamples,
                "also put every recorded sample in trace.json");
  // Kept as text, like --rate below, and checked later together with the scenario, where an empty
  // string means that the file's value holds.
  run->add_option("--samples", runOptions.samples, "run this many samples, not the file's");
  run->add_option("--rate", runOptions.sampleRate,
                  "run at this sample rate in Hz, not the file's sampleRate");
  // The option is kept so that --progress can be declared to exclude it: asking for both is a
  // usage error rather than one silently winning.
  CLI::Option* quiet = run->add_flag(
      "--quiet", runOptions.quiet, "print warnings and errors only (no notes, progress, summary)");
  run->add_flag("--progress", runOptions.progress,
                "show progress on stderr also when it is no terminal (a line per tenth)")
      ->excludes(quiet);
  run->add_flag("--no-clobber", runOptions.noClobber,
                "refuse an output folder that holds trace.json or a file the run would write");

  CLI::App* resolve = app.add_subcommand(
      "resolve",
      "write a scenario or a patch with its MIDI files and WAV streams resolved into inline "
      "events");
  modhost::ResolveCommandOptions resolveOptions;
  resolve
      ->add_option("scenario", resolveOptions.scenario,
                   "scenario or patch file (JSON); - reads standard input")
      ->required();
  resolve->add_option("--out", resolveOptions.out, "the resolved file (default: standard output)");

  CLI::App* validate = app.add_subcommand("validate", "run the validation battery");
  modhost::ValidateOptions validateOptions;
  validate->add_option("modules", validateOptions.modules,
                       "deliverable names or library paths (default: every deliverable)");
  // Read as text: CLI11 would take -1 for 2^64 - 1.
  std::string seedText;
  // Kept to see after parsing whether a seed was given at all.
  CLI::Option* seed = validate->add_option(
      "--seed", seedText, "seed of the random checks (an integer from 0 to 2^64 - 1)");
  validate->add_flag("--json", validateOptions.json, "report as JSON");
  // Excluded by --effort below, since both set how hard the checks are driven.
  CLI::Option* quick = validate->add_flag("--quick", validateOptions.quick,
                                          "drive the randomised checks less hard (--effort quick)");
  validate
      ->add_option("--effort", validateOptions.effort,
                   "quick, normal or thorough (default: MODHOST_VALIDATE_EFFORT, else normal)")
      ->excludes(quick);
  // One name each time, so that a module may follow.
  validate
      ->add_option("--check", validateOptions.checks,
                   "run only this check (may be given more than once)")
      ->allow_extra_args(false);
  // The flag is the opposite of the field it sets, so it gets a variable of its own and is turned
  // round after parsing.
  bool inProcess = false;
  validate->add_flag("--in-process", inProcess,
                     "run every check in this process, one after the other (for a debugger)");
  validate
      ->add_option("--timeout", validateOptions.timeoutSeconds,
                   "seconds a check's process may run before it is killed (default 60)")
      ->check(CLI::PositiveNumber);
  // The process of one isolated check, started by modhost validate itself.
  validate->add_option("--child-result", validateOptions.childResult)->group("");
  // The empty group keeps an option out of the help text, though it is still parsed.
  validate->add_option("--peer", validateOptions.peers)->allow_extra_args(false)->group("");

  // CLI11 would call an unknown command a missing one.
  if (argc > 1 && argv[1][0] != '-') {
    // Only a first argument without a leading dash is looked at, so --help and --version go on to
    // the parser. "modhost rnu a.json" ends here with the list of commands. A new subcommand must
    // be added to this test as well, or it is refused before parsing.
    const std::string command = argv[1];
    if (command != "list" && command != "info" && command != "run" && command != "resolve" &&
        command != "validate") {
      std::fprintf(stderr,
                   "modhost: unknown command \"%s\"; expected list, info, run, resolve or "
                   "validate\n",
                   command.c_str());
      return modhost::kExitUsage;
    }
  }
  try {
    // Fills the variables bound above; none of them may be read before this.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also uses this exception for requests such as help and the version, with exit code 0.
    // app.exit() prints the answer for those; real errors get the short message below and the
    // usage status.
    if (error.get_exit_code() == 0) return app.exit(error);  // --help
    std::fprintf(stderr, "modhost: %s; see modhost --help\n", error.what());
    return modhost::kExitUsage;
  }

  if (app.got_subcommand(list)) return modhost::runListCommand(listJson);
  if (app.got_subcommand(info)) return modhost::runInfoCommand(infoModule, infoJson);
  if (app.got_subcommand(run)) return modhost::runRunCommand(runOptions);
  if (app.got_subcommand(resolve)) return modhost::runResolveCommand(resolveOptions);
  // Counts occurrences, so that --seed 0 is told apart from no seed at all.
  validateOptions.seedGiven = seed->count() > 0;
  // An absent seed is not parsed, since seedValue refuses an empty text; the field then keeps its
  // default.
  if (validateOptions.seedGiven) validateOptions.seed = seedValue(seedText);
  validateOptions.isolated = !inProcess;
  // The program may be started with no arguments at all, in which case argv[0] must not be used as
  // a string.
  validateOptions.invokedAs = argc > 0 ? argv[0] : "";
  // With exactly one subcommand required and the other four ruled out above, only validate is
  // left.
  return modhost::runValidateCommand(validateOptions);
}

}  // namespace

int main(int argc, char** argv) {
  // Every failure becomes an exit status here, so no exception ends the process by terminate().
  // Handlers are tried from the top, which is why the particular ones stand before std::exception.
  try {
    return runCommandLine(argc, argv);
  } catch (const modhost::UsageError& error) {
    std::fprintf(stderr, "modhost: %s\n", error.what());
    // Wrong arguments and bad input files share this status, so a script can tell them from a run
    // that failed.
    return modhost::kExitUsage;
  } catch (const modhost::RunError& error) {
    std::fprintf(stderr, "modhost: %s\n", error.what());
    return modhost::kExitFailure;
  } catch (const std::exception& error) {
    // The added "error:" sets unexpected exceptions apart from the two kinds above, whose texts
    // are written for the user.
    std::fprintf(stderr, "modhost: error: %s\n", error.what());
    return modhost::kExitFailure;
  } catch (...) {
    // Reached by a thrown value that is no std::exception, which has no text to show.
    std::fprintf(stderr, "modhost: error: unknown failure\n");
    return modhost::kExitFailure;
  }
}
