// SPDX-License-Identifier: BSD-3-Clause
#include "design.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "state/layout.h"

namespace nuvs_py {

namespace py = pybind11;

// Turns coefficients into checked Design objects, and keeps the latest ones for reuse. BiQuad and
// Direct copy the coefficients into taps_ and end in Check, which runs the library's
// initialisation on a throwaway buffer and turns a refusal into a Python ValueError; a pure gain
// skips that trial. CachedBiQuad and CachedDirect look in the one DesignCache first and build
// through those same two functions when nothing matches. ZiToRows and RowsToZi convert delay lines
// between the caller's order and the one row per channel that the states take.
std::string StatusText(NuvStatus st) { return nuvGetStatusString(st); }

Design Design::BiQuad(const double* sos, std::int64_t sections) {
  // The bound also keeps 2 * count_ in delayLen() and 6 * j in Check(), both computed in int, from
  // overflowing.
  if (sections < 1 || sections > std::numeric_limits<int>::max() / 12) {
    throw py::value_error("too many sections (" + StatusText(nuvStsIIROrderErr) + ")");
  }
  Design d;
  d.biquad_ = true;
  d.count_ = static_cast<int>(sections);
  d.taps_.assign(sos, sos + 6 * sections);
  d.Check();
  return d;
}

Design Design::Direct(const double* b, std::int64_t nb, const double* a, std::int64_t na) {
  if (nb < 1 || na < 1) throw py::value_error("b and a must not be empty");
  const std::int64_t len = std::max(nb, na);
  if (len - 1 > std::numeric_limits<int>::max() / 2) {
    throw py::value_error("the order is too high (" + StatusText(nuvStsIIROrderErr) + ")");
  }
  // Tested here rather than left to Check(), because the pure gain below divides by a[0] and
  // returns without a trial.
  if (a[0] == 0.0) {
    throw py::value_error("the leading denominator coefficient a[0] is 0 (" + StatusText(nuvStsDivByZeroErr) + ")");
  }
  Design d;
  d.count_ = static_cast<int>(len - 1);
  if (len == 1) {
    // scipy's pure-gain filter: b normalised by a[0], then one product.
    d.gain_ = b[0] / a[0];
    return d;
  }
  // Both halves get the longer length, so a starts at index len. With three b and two a, len is 3,
  // the order is 2 and taps_ holds b0 b1 b2 a0 a1 0.
  d.taps_.assign(2 * len, 0.0);
  std::copy(b, b + nb, d.taps_.begin());
  std::copy(a, a + na, d.taps_.begin() + len);
  d.Check();
  return d;
}

std::size_t Design::BufferSize() const {
  if (gainOnly()) return 0;
  const auto layout = nuv::LayoutOf(biquad_ ? nuv::NuvIIRKindBiQuad : nuv::NuvIIRKindArbitrary, count_, false);
  // The library takes counts as ints, and a size beyond that range is refused before anything is
  // allocated. Check() asks for the size first, so such a design fails while it is being made, not
  // when a channel is set up.
  if (layout.bufferBytes > std::numeric_limits<int>::max()) {
    throw py::value_error(std::string(biquad_ ? "too many sections" : "the order is too high") + " (" +
                          StatusText(nuvStsIIROrderErr) + ")");
  }
  return static_cast<std::size_t>(layout.bufferBytes);
}

// Not for a pure gain, whose taps_ is empty: callers test gainOnly() first. On success *st refers
// to a state kept in buf, so buf must outlive it.
NuvStatus Design::Init(unsigned char* buf, const double* dly, NuvsIIRState_64f** st) const {
  return biquad_ ? nuvsIIRInit_BiQuad_64f(st, taps_.data(), count_, dly, buf)
                 : nuvsIIRInit_64f(st, taps_.data(), count_, dly, buf);
}

void Design::ZiToRows(const double* zi, std::int64_t channels, double* rows) const {
  const std::int64_t dl = delayLen();
  if (!biquad_) {
    std::copy_n(zi, channels * dl, rows);
    return;
  }
  // zi runs section by section, rows channel by channel. With 2 sections and 3 channels, section 1
  // of channel 0 is read from zi + 6 and written to rows + 2. The direct form has the same order
  // on both sides and is copied whole.
  for (std::int64_t s = 0; s < count_; ++s) {
    for (std::int64_t c = 0; c < channels; ++c) {
      std::memcpy(rows + c * dl + 2 * s, zi + 2 * (s * channels + c), 2 * sizeof(double));
    }
  }
}

void Design::RowsToZi(const double* rows, std::int64_t channels, double* zi) const {
  const std::int64_t dl = delayLen();
  if (!biquad_) {
    std::copy_n(rows, channels * dl, zi);
    return;
  }
  // The exact inverse of ZiToRows, with source and destination exchanged: a delay line taken out
  // with this and put back with the other lands in the same places.
  for (std::int64_t s = 0; s < count_; ++s) {
    for (std::int64_t c = 0; c < channels; ++c) {
      std::memcpy(zi + 2 * (s * channels + c), rows + c * dl + 2 * s, 2 * sizeof(double));
    }
  }
}

// The library's own checks, with the offending section named, before any
// channel is touched.
void Design::Check() {
  // The library writes what it reads: the buffer needs no clearing.
  std::unique_ptr<unsigned char[]> buf(new unsigned char[BufferSize()]);
  NuvsIIRState_64f* st = nullptr;
  const NuvStatus status = Init(buf.get(), nullptr, &st);
  if (status == nuvStsNoErr) return;
  std::string what = "the filter";
  if (biquad_ && status == nuvStsDivByZeroErr) {
    // The status does not say which section is at fault, so the rows are searched for the first
    // one with a zero in a0 or b0. If none is found, the message keeps its general wording.
    for (int j = 0; j < count_; ++j) {
      const double* row = taps_.data() + 6 * j;
      if (row[3] == 0.0) {
        what = "sos section " + std::to_string(j) + " has a0 = 0";
        break;
      }
      if (row[0] == 0.0) {
        what = "sos section " + std::to_string(j) +
               " has b0 = 0, which the biquad form does not accept (factor the zero out of the section)";
        break;
      }
    }
  } else if (!biquad_ && status == nuvStsDivByZeroErr) {
    what = "the leading denominator coefficient a[0] is 0";
  } else if (status == nuvStsIIROrderErr) {
    what = biquad_ ? "too many sections" : "the order is too high";
  }
  throw py::value_error(what + " (" + StatusText(status) + ")");
}

namespace {

// Keyed by the coefficients' bits and lengths; touched only with the GIL
// held, and a design in use stays alive through its shared pointer when it
// is evicted.
class DesignCache {
 public:
  std::shared_ptr<const Design> Get(bool biquad, const double* p, std::size_t np, const double* q, std::size_t nq,
                                    const std::function<Design()>& make) {
    for (const Entry& e : entries_) {
      // np is compared as well as the total length, since the key is p and q run together: two b
      // with three a and three b with two a could hold the same five numbers and yet be different
      // filters. An entry not yet filled has a null design and is passed over.
      if (e.design && e.biquad == biquad && e.np == np && e.key.size() == np + nq &&
          std::equal(p, p + np, e.key.begin(), SameBits) && std::equal(q, q + nq, e.key.begin() + np, SameBits)) {
        return e.design;
      }
    }
    std::shared_ptr<const Design> design;
    try {
      design = std::make_shared<const Design>(make());
    } catch (const py::value_error&) {
      // A refusal is not stored, so the same bad coefficients are tried anew on each call. Only
      // value_error becomes null; other exceptions, such as a failed allocation, go on to the
      // caller.
      return nullptr;
    }
    if (np + nq <= kMaxKey) {
      Entry& e = entries_[next_];
      // Slots are replaced in turn, and a hit does not renew an entry: the ninth design stored
      // takes the place of the first, however often that one was used.
      next_ = (next_ + 1) % entries_.size();
      e.biquad = biquad;
      e.np = np;
      e.key.assign(p, p + np);
      e.key.insert(e.key.end(), q, q + nq);
      e.design = design;
    }
    return design;
  }

 private:
  // Bits, not values: -0.0 and 0.0 make the same filter, but NaNs of any
  // payload must still match themselves for the key to be found.
  static bool SameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

  static constexpr std::size_t kMaxKey = 4096;  // coefficients; longer sets are not kept
  struct Entry {
    bool biquad = false;
    std::size_t np = 0;
    std::vector<double> key;
    std::shared_ptr<const Design> design;
  };
  std::array<Entry, 8> entries_;
  std::size_t next_ = 0;
};

DesignCache& Designs() {
  static DesignCache* cache = new DesignCache;  // never destroyed: no teardown order at exit
  return *cache;
}

}  // namespace

std::shared_ptr<const Design> CachedBiQuad(const double* sos, std::int64_t sections) {
  // There is no second list, so q is null with length 0. The lambda may capture by reference
  // because Get calls it, if at all, before returning.
  return Designs().Get(true, sos, static_cast<std::size_t>(6 * sections), nullptr, 0,
                       [&] { return Design::BiQuad(sos, sections); });
}

std::shared_ptr<const Design> CachedDirect(const double* b, std::int64_t nb, const double* a, std::int64_t na) {
  return Designs().Get(false, b, static_cast<std::size_t>(nb), a, static_cast<std::size_t>(na),
                       [&] { return Design::Direct(b, nb, a, na); });
}

}  // namespace nuvs_py
