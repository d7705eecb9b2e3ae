// SPDX-License-Identifier: BSD-3-Clause
// The calls of sosfilt and lfilter: channels of a (channels, samples)
// layout filtered through the library, split across threads without the GIL.
#ifndef NUVS_PY_CALLS_H
#define NUVS_PY_CALLS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "design.h"
#include "lanes/lanes.h"

namespace nuvs_py {

namespace py = pybind11;

// Which kernels filter a call. By default fewer than kLanesFromChannels
// channels (lanes.h) take the library's single-channel methods (nuvsIIR_64f
// over the whole channel), more the lanes (lanes_route.h), which give every channel the per-sample
// recursion's bits. kLanes takes the lanes for one channel too (a piece of
// a multi-channel array, whose bits must be those of the whole array's
// call); kPerChannel takes the single-channel methods for every channel
// (the benchmarks' baseline).
enum class Route { kAuto, kLanes, kPerChannel };
// The functions' private _lanes: None, True or False.
Route RouteOf(py::handle lanes);
inline bool TakesLanes(std::int64_t channels, Route route) {
  return route == Route::kLanes || (route == Route::kAuto && channels >= nuv::kLanesFromChannels);
}

// Filters `channels` rows of n samples from px to py (which may be px),
// each from its row of delay values in pzi (or from zeros), writing the
// final delay values to pzf (unless null); on `threads` threads, without
// the GIL. A channel's bits do not depend on which thread takes it or on
// how many there are.
void FilterChannels(const Design& d, const double* px, double* py, std::int64_t channels, std::int64_t n,
                    const double* pzi, double* pzf, int threads, Route route);

// The route for every call that the common calls below leave: x (channels,
// samples) float64 with any strides (the lanes read it where it lies; one
// channel goes through a C-ordered copy), zi None or the design's zi layout
// (biquad: sections, channels, 2; direct: channels, order); `workers` as the
// functions take it; `lanes` the private _lanes (RouteOf). Returns (y, zf), zf in zi's
// layout, y in x's order of axes.
using AnyArray = py::array_t<double, py::array::forcecast>;
py::tuple FilterRows(const Design& d, const AnyArray& x, const py::object& zi, py::handle workers, py::handle lanes);

// sosfilt's and lfilter's common calls, whole here: float64 arrays as they
// are (see numpy_arrays.h), the last axis, zi in scipy's layout or None,
// out None or such an array of x's shape (x itself filters in place);
// `lanes` the private _lanes (RouteOf). None
// when the call is not such a call (or is refused), for the Python layer to
// handle with every check and message of its own; otherwise y, or (y, zf).
py::object SosfiltCommon(py::handle sos, py::handle x, py::handle axis, py::handle zi, py::handle workers,
                         py::handle out, py::handle lanes);
py::object LfilterCommon(py::handle b, py::handle a, py::handle x, py::handle axis, py::handle zi, py::handle workers,
                         py::handle out, py::handle lanes);

}  // namespace nuvs_py

#endif
