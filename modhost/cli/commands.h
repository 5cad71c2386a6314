// The subcommands of the modhost command line; each returns the exit status.
#pragma once

#include <string>

namespace modhost {

int runListCommand();
int runInfoCommand(const std::string& module, bool json);

struct RunCommandOptions {
  std::string scenario;
  std::string out;  // "" : out/<scenario file name without .json>
  bool inlineSamples = false;
  bool noClobber = false;  // refuse a folder that holds an earlier run's files
};
// Exits 130 when SIGINT or SIGTERM stops the run (its files removed).
int runRunCommand(const RunCommandOptions& options);

struct ResolveCommandOptions {
  std::string scenario;
  std::string out;  // "" : standard output
};
int runResolveCommand(const ResolveCommandOptions& options);

}  // namespace modhost
