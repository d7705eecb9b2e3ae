// SPDX-License-Identifier: BSD-3-Clause
// The command line around CLI11: sox's file options, which apply to the
// file they come before (INPUT or OUTPUT), unknown options named as such
// before any positional is looked at, checks that say what a value must be,
// and one usage line.
#ifndef NUVS_FILTER_CLI_H
#define NUVS_FILTER_CLI_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace nuvsfilter {

// A mistake in the options: exit status 2, where the other mistakes give 1.
struct CommandLineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// sox's file options as given before one file, as text until checked.
struct FileOptions {
  std::string type, rate, channels, encoding, bits, volume;
};

// Adds -t -r -c -e -b -v for INPUT and their hidden OUTPUT forms to app.
void AddFileOptions(CLI::App& app, FileOptions& input, FileOptions& output);

// argv rearranged for app.parse(): the file options between INPUT and
// OUTPUT renamed to their OUTPUT forms. Throws CommandLineError for an
// unknown option, and for -r, -c or -v before OUTPUT.
std::vector<std::string> ArrangeArguments(const CLI::App& app, int argc, char** argv);

// The usage line for --help, and no other.
std::shared_ptr<CLI::Formatter> MakeUsageFormatter(std::string usage);

// --threads: a positive count or "auto".
CLI::Validator ThreadsValidator();
// The number of threads --threads asks for ("auto": the cores this process
// may run on).
int ThreadsFor(const std::string& value);

}  // namespace nuvsfilter

#endif
