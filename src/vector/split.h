// SPDX-License-Identifier: BSD-3-Clause
// The cut of an element count into pieces whose byte count fits the kernels'
// signed 32-bit count: while more than 0x0FFFFFFF elements remain, pieces of
// 0x0FFFFFFC elements (0x7FFFFFE0 bytes), then the rest as one piece.
#ifndef NUV_VECTOR_SPLIT_H
#define NUV_VECTOR_SPLIT_H

#include <cstddef>

constexpr int kVectorPieceLimit = 0x0FFFFFFF;
constexpr int kVectorPieceElements = 0x0FFFFFFC;

// Calls piece(first element, element count) in rising order; len is at least 1.
template <typename Piece>
static inline void ForEachVectorPiece(int len, Piece&& piece) {
  std::ptrdiff_t first = 0;
  while (len > kVectorPieceLimit) {
    piece(first, kVectorPieceElements);
    first += kVectorPieceElements;
    len -= kVectorPieceElements;
  }
  piece(first, len);
}

#endif
