// The subcommands of the modhost command line; each returns the exit status.
#pragma once

#include <string>

namespace modhost {

int runListCommand(bool json);
int runInfoCommand(const std::string& module, bool json);

// The scenario "-" is read from standard input and named "<stdin>" in
// messages; its relative paths are taken from the current folder.
inline constexpr const char* kStandardInputName = "<stdin>";

struct RunCommandOptions {
  std::string scenario;
  std::string out;  // "" : out/<scenario file name without .json>; out/stdin for "-"
  bool inlineSamples = false;
  std::string samples;     // --samples, as given; "" : the file's
  std::string sampleRate;  // --rate, likewise
  bool quiet = false;      // no notes or progress on stderr, no summary on stdout
  bool progress = false;   // progress on stderr also when it is no terminal
  bool noClobber = false;  // refuse a folder that holds an earlier run's files
};
// Exits 130 when SIGINT or SIGTERM stops the run (its files removed).
int runRunCommand(const RunCommandOptions& options);

struct ResolveCommandOptions {
  std::string scenario;  // "-" : standard input
  std::string out;       // "" : standard output
};
int runResolveCommand(const ResolveCommandOptions& options);

}  // namespace modhost
