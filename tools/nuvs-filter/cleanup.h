// SPDX-License-Identifier: BSD-3-Clause
// The one temporary file that a signal must not leave behind.
#ifndef NUVS_FILTER_CLEANUP_H
#define NUVS_FILTER_CLEANUP_H

namespace nuvsfilter {

// From now on, every signal that would end the program (those left at their
// default action, except the ones that stop it or are ignored by default)
// first removes path, then ends the program as the signal would have.
void RemoveOnSignal(const char* path);
// The file is the program's own again (renamed or removed).
void KeepOnSignal();

}  // namespace nuvsfilter

#endif
