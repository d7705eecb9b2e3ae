// SPDX-License-Identifier: BSD-3-Clause
// Where a file's header says its samples end, for the formats whose header
// gives their length (WAV, RF64, W64, AIFF, AU, CAF): libsndfile quietly
// shortens that length to what a short file holds, and a pipe's length is
// only known at its end, so the tool compares the two itself.
#ifndef NUVS_FILTER_DECLARED_H
#define NUVS_FILTER_DECLARED_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvsfilter {

// Where the samples start, and one past where the header at the start of a
// file says they end; end is -1 when the format gives no length, the header
// says it is unknown, or the header does not lie within the n bytes given.
struct DataRange {
  std::int64_t start = -1, end = -1;
};
DataRange DeclaredData(const unsigned char* p, std::size_t n);

// Sets the lengths in a WAV header (of the file and of its samples) to the
// value that says "unknown", as sox writes them to a pipe; other headers
// are left as they are.
void MarkLengthUnknown(std::vector<unsigned char>& header);

}  // namespace nuvsfilter

#endif
