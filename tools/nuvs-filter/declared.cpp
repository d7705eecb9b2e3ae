// SPDX-License-Identifier: BSD-3-Clause
#include "declared.h"

#include <cstring>

namespace nuvsfilter {

namespace {

std::uint64_t Le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::uint64_t Be(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

bool Is(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Lengths that writers put in a header when they cannot know the length
// (written to a pipe, or not finished): all ones, and sox's value for a pipe.
const std::uint32_t kUnknownLength = 0x7FFFF000u;
bool Unknown32(std::uint64_t size) { return size == 0xFFFFFFFFu || size == kUnknownLength; }

DataRange Range(std::uint64_t start, std::uint64_t size) {
  return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(start + size)};
}

// Chunks of 4-byte ids and 4-byte sizes from offset at, padded to even
// sizes; returns the range of the chunk named data.
DataRange ChunkData(const unsigned char* p, std::uint64_t n, std::uint64_t at, const char* data, bool little,
                    std::uint64_t rf64Size) {
  while (at + 8 <= n) {
    std::uint64_t size = little ? Le(p + at + 4, 4) : Be(p + at + 4, 4);
    if (Is(p + at, data)) {
      if (size == 0xFFFFFFFFu && rf64Size)
        size = rf64Size;
      else if (Unknown32(size))
        return {};
      return Range(at + 8, size);
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

const unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

}  // namespace

DataRange DeclaredData(const unsigned char* p, std::size_t n) {
  if (n < 12) return {};
  if ((Is(p, "RIFF") || Is(p, "RIFX")) && Is(p + 8, "WAVE")) return ChunkData(p, n, 12, "data", p[3] == 'F', 0);
  if (Is(p, "RF64") && Is(p + 8, "WAVE")) {
    // ds64 comes first: the 64-bit sizes of the file and of the data chunk.
    if (n < 12 + 8 + 16 || !Is(p + 12, "ds64")) return {};
    return ChunkData(p, n, 12, "data", true, Le(p + 28, 8));
  }
  if (Is(p, "FORM") && (Is(p + 8, "AIFF") || Is(p + 8, "AIFC"))) {
    // The samples follow SSND's offset and block size.
    DataRange r = ChunkData(p, n, 12, "SSND", false, 0);
    if (r.end >= 0) r.start += 8;
    return r;
  }
  if (Is(p, ".snd")) {
    std::uint64_t offset = Be(p + 4, 4), size = Be(p + 8, 4);
    if (Unknown32(size)) return {};
    return Range(offset, size);
  }
  if (n >= 40 && std::memcmp(p, kW64Riff, 16) == 0) {
    // GUIDs of 16 bytes and 64-bit sizes that count the chunk's own 24
    // bytes, padded to multiples of 8.
    std::uint64_t at = 40;
    while (at + 24 <= n) {
      std::uint64_t size = Le(p + at + 16, 8);
      if (Is(p + at, "data")) return size < 24 ? DataRange{} : Range(at + 24, size - 24);
      if (size < 24 || size > n) return {};
      at += (size + 7) & ~std::uint64_t{7};
    }
    return {};
  }
  if (Is(p, "caff")) {
    // Chunks of a 4-byte type and a signed 64-bit size, big-endian; a data
    // chunk of size -1 runs to the end of the file.
    std::uint64_t at = 8;
    while (at + 12 <= n) {
      std::uint64_t size = Be(p + at + 4, 8);
      // The data chunk begins with a 4-byte edit count.
      if (Is(p + at, "data")) return size == ~std::uint64_t{0} || size < 4 ? DataRange{} : Range(at + 16, size - 4);
      if (size > n) return {};
      at += 12 + size;
    }
  }
  return {};
}

void MarkLengthUnknown(std::vector<unsigned char>& h) {
  if (h.size() < 12 || !Is(h.data(), "RIFF") || !Is(h.data() + 8, "WAVE")) return;
  DataRange r = ChunkData(h.data(), h.size(), 12, "data", true, 0);
  if (r.start < 8) return;
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
  };
  put(4, kUnknownLength + static_cast<std::uint32_t>(r.start) - 8);
  put(static_cast<std::size_t>(r.start) - 4, kUnknownLength);
}

}  // namespace nuvsfilter
