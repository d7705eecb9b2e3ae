// SPDX-License-Identifier: BSD-3-Clause
// The compiled core of the streaming filters: a Python type whose objects
// keep one state per channel from call to call, and whose call filters the
// next piece. Its objects are made empty and given their filter by
// StreamInit; an object that never was (made by __new__ alone) refuses
// every use with a TypeError.
#ifndef NUVS_PY_STREAM_H
#define NUVS_PY_STREAM_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "design.h"

namespace nuvs_py {

namespace py = pybind11;

// The type, made once (with the GIL held) and added to the module by the caller.
PyObject* StreamType();

// (Re)initialises the object `self` with the filter d: any earlier filter
// and its states are dropped.
void StreamInit(py::handle self, const Design& d);
// Fresh states for `channels` channels from zi (in the design's zi layout,
// see Design::ZiToRows), or from zeros; the pieces have `ndim` dimensions
// and are filtered along `axis` (non-negative), which lets the call slot
// take 1-D pieces of one channel and 2-D pieces of several itself.
void StreamStart(py::handle self, std::int64_t channels, const py::object& zi, int ndim, int axis);
void StreamStop(py::handle self);
// The next piece of every channel, x (channels..., n): y in x's shape.
py::object StreamRun(py::handle self, const py::array_t<double, py::array::c_style | py::array::forcecast>& x);
// The current delay lines in the design's zi layout.
py::object StreamState(py::handle self);

}  // namespace nuvs_py

#endif
