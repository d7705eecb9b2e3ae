// SPDX-License-Identifier: BSD-3-Clause
// The numpy arrays that the compiled calls take as they are, read and made
// through numpy's C interface (which only numpy_arrays.cpp includes).
#ifndef NUVS_PY_NUMPY_ARRAYS_H
#define NUVS_PY_NUMPY_ARRAYS_H

#include <pybind11/pybind11.h>

#include <cstdint>

namespace nuvs_py {

namespace py = pybind11;

// An ndarray itself (not a subclass) of float64 in native byte order,
// C-contiguous and aligned: its samples in C order at data.
struct Doubles {
  double* data = nullptr;
  int ndim = 0;
  const Py_intptr_t* dims = nullptr;
  bool writeable = false;

  std::int64_t Size() const {
    std::int64_t n = 1;
    for (int k = 0; k < ndim; ++k) n *= dims[k];
    return n;
  }
};

// An ndarray itself of float64 in native byte order, at any strides and
// alignment: element (i, j, ...) at data + i*strides[0] + j*strides[1] ...
// (bytes).
struct StridedDoubles {
  const unsigned char* data = nullptr;
  int ndim = 0;
  const Py_intptr_t* dims = nullptr;
  const Py_intptr_t* strides = nullptr;
};

// Loads numpy's C interface; throws the Python error when it cannot.
void ImportNumpy();

// x as such an array, or false for anything else.
bool AsDoubles(PyObject* x, Doubles* out);
bool AsStridedDoubles(PyObject* x, StridedDoubles* out);

// A new C-ordered float64 array, and where its samples lie.
py::object NewDoubles(int ndim, const Py_intptr_t* dims, double** data);

}  // namespace nuvs_py

#endif
