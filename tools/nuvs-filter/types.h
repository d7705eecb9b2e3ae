// SPDX-License-Identifier: BSD-3-Clause
// sox's file options (-t -r -c -e -b) turned into what libsndfile takes.
#ifndef NUVS_FILTER_TYPES_H
#define NUVS_FILTER_TYPES_H

#include <string>

#include <sndfile.h>

#include "audio.h"
#include "cli.h"

namespace nuvsfilter {

// The subtype of sox's -e ENCODING (any unambiguous start of its name) and
// -b BITS, either of them empty; 0 when both are. Throws CommandLineError.
int SoxSubtype(const std::string& encoding, const std::string& bits);

// INPUT's options: a raw layout for -t raw (or a .raw name), which needs
// -r, -c and -e or -b. Throws CommandLineError.
InputOptions InputOptionsFor(const std::string& path, const FileOptions& f, bool ignoreLength);

// The subtype OUTPUT's -e and -b, or --encoding, ask for; 0 for none.
int OutputSubtypeFor(const FileOptions& f, const std::string& encodingOption);

// Throws UsageError when -t named another type than the file's.
void CheckInputType(const std::string& type, const std::string& name, const SF_INFO& info);

}  // namespace nuvsfilter

#endif
