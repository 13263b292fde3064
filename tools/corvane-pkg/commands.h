// corvane-pkg: the subcommands. Each takes the arguments after its name,
// prints its help for --help or -h, and throws UsageError or Failure.
#pragma once

#include "cli.h"

namespace corvane_pkg {

// The manifest's file name inside a package folder.
constexpr char kManifestFileName[] = "update.json";
// The board's hardware target number, the manifest's default target.
constexpr unsigned kDefaultTarget = 7;

void run_build(Arguments& args);
void run_sdcard(Arguments& args);
void run_ls(Arguments& args);
void run_get(Arguments& args);
void run_unpack(Arguments& args);

}  // namespace corvane_pkg
