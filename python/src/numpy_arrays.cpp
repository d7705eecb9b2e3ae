// SPDX-License-Identifier: BSD-3-Clause
#include "numpy_arrays.h"

// Reads numpy arrays in place and makes new ones through numpy's C interface. The two As functions
// copy nothing: they fill a view whose pointers belong to the array, so the array must outlive the
// view, and they return false without a Python error when it does not fit. ImportNumpy has to
// succeed before the others are called.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

namespace nuvs_py {

void ImportNumpy() {
  if (_import_array() < 0) throw py::error_already_set();
}

bool AsDoubles(PyObject* x, Doubles* out) {
  if (!PyArray_CheckExact(x)) return false;
  auto* a = reinterpret_cast<PyArrayObject*>(x);
  const int need = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED;
  if (PyArray_TYPE(a) != NPY_DOUBLE || !PyArray_ISNBO(PyArray_DESCR(a)->byteorder) ||
      (PyArray_FLAGS(a) & need) != need) {
    return false;
  }
  out->data = static_cast<double*>(PyArray_DATA(a));
  out->ndim = PyArray_NDIM(a);
  out->dims = PyArray_DIMS(a);
  out->writeable = PyArray_ISWRITEABLE(a);
  return true;
}

bool AsStridedDoubles(PyObject* x, StridedDoubles* out) {
  if (!PyArray_CheckExact(x)) return false;
  auto* a = reinterpret_cast<PyArrayObject*>(x);
  if (PyArray_TYPE(a) != NPY_DOUBLE || !PyArray_ISNBO(PyArray_DESCR(a)->byteorder)) return false;
  out->data = static_cast<const unsigned char*>(PyArray_DATA(a));
  out->ndim = PyArray_NDIM(a);
  out->dims = PyArray_DIMS(a);
  out->strides = PyArray_STRIDES(a);
  return true;
}

py::object NewDoubles(int ndim, const Py_intptr_t* dims, double** data) {
  // Null strides and data make numpy allocate a C-ordered array, its samples not initialised, so
  // the caller must write every one. The call takes over the reference to the descriptor.
  PyObject* y = PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_DOUBLE), ndim,
                                     const_cast<npy_intp*>(dims), nullptr, nullptr, 0, nullptr);
  if (!y) throw py::error_already_set();
  *data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(y)));
  return py::reinterpret_steal<py::object>(y);
}

}  // namespace nuvs_py
