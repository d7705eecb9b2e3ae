// SPDX-License-Identifier: BSD-3-Clause
// The compiled core of the nuvs Python package, _nuvs: the bindings of the
// designs, the calls and the streaming filters' core. The package's Python
// layer turns scipy.signal's arguments (axes, shapes, dtypes, zi) into the
// (channels, samples) layout these take, and back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "api/path_table.h"
#include "calls.h"
#include "design.h"
#include "frame/cpu.h"
#include "lanes/lanes.h"
#include "numpy_arrays.h"
#include "nuvs_version.h"
#include "stream.h"
#include "worker_pool.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Binds the compiled core to Python: the module function registers the designs, the one-shot
// filter calls, the streaming functions and a few queries about the processor and the worker
// threads. The helpers above it check the shapes of coefficient arrays before their raw pointers
// go to Design, which sees only pointers and lengths. Array converts its input to contiguous
// doubles in C order, so the rows of sos lie one after another as Design::BiQuad reads them.
nuvs_py::Design BiQuadOf(const Array& sos) {
  if (sos.ndim() != 2 || sos.shape(1) != 6 || sos.shape(0) < 1) {
    throw py::value_error("sos must have shape (n_sections, 6) with at least one section");
  }
  return nuvs_py::Design::BiQuad(sos.data(), sos.shape(0));
}

nuvs_py::Design DirectOf(const Array& b, const Array& a) {
  // Design::Direct refuses empty lists itself, but it cannot tell a 2-D array from a flat one, so
  // the dimensions are tested here.
  if (b.ndim() != 1 || a.ndim() != 1 || b.size() < 1 || a.size() < 1) {
    throw py::value_error("b and a must be 1-D and not empty");
  }
  return nuvs_py::Design::Direct(b.data(), b.size(), a.data(), a.size());
}

std::string CpuPathName() {
  // A negative path means none has been chosen yet; it must be chosen before it can serve as an
  // index into kPathOps.
  if (nuv::CpuPath() < 0) nuv::SelectCpuPath();
  return nuv::kPathOps[nuv::CpuPath()].name;
}

}  // namespace

PYBIND11_MODULE(_nuvs, m) {
  // Must come before any other use of numpy's C interface, whose functions are reached through a
  // table that this call fills in.
  nuvs_py::ImportNumpy();
  m.doc() = "The compiled core of nuvs; use the functions of the nuvs package.";
  m.attr("__version__") = NUVS_VERSION_STRING;
  m.attr("_LANES_FROM_CHANNELS") = nuv::kLanesFromChannels;
  m.def("cpu_path", &CpuPathName, "The name of the code path the library runs on.");
  m.def(
      "status_string", [](int st) { return nuvs_py::StatusText(st); }, py::arg("status"));
  m.def("cores_allowed", &nuvs_py::CoresAllowed, "The cores this process may run on.");
  m.def(
      "resolve_workers", [](py::handle w) { return nuvs_py::ResolveWorkers(w); }, py::arg("workers"),
      "The threads that `workers` asks for.");
  m.def(
      "pool_threads", [] { return nuvs_py::WorkerPool::Get().Threads(); }, "The threads the worker pool has started.");

  // No constructor is bound, so Python gets a Design only from these two factories, which check
  // it.
  py::class_<nuvs_py::Design>(m, "Design")
      .def_static("biquad", &BiQuadOf, py::arg("sos"))
      .def_static("direct", &DirectOf, py::arg("b"), py::arg("a"))
      .def_property_readonly("delay_len", &nuvs_py::Design::delayLen)
      .def_property_readonly("count", &nuvs_py::Design::count);

  m.def("filter_rows", &nuvs_py::FilterRows, py::arg("design"), py::arg("x"), py::arg("zi"), py::arg("workers"),
        py::arg("lanes") = py::none());
  m.def("sosfilt_common", &nuvs_py::SosfiltCommon, py::arg("sos"), py::arg("x"), py::arg("axis"), py::arg("zi"),
        py::arg("workers"), py::arg("out"), py::arg("lanes") = py::none());
  m.def("lfilter_common", &nuvs_py::LfilterCommon, py::arg("b"), py::arg("a"), py::arg("x"), py::arg("axis"),
        py::arg("zi"), py::arg("workers"), py::arg("out"), py::arg("lanes") = py::none());

  // This type is built with Python's own C interface, not py::class_. StreamType() keeps its
  // reference for the life of the process, so the module borrows the pointer and takes a reference
  // of its own.
  m.add_object("Stream", py::reinterpret_borrow<py::object>(nuvs_py::StreamType()));
  // The stream functions take the object as an ordinary first argument and check its type
  // themselves, since pybind11 knows it only as a handle.
  m.def("stream_init", &nuvs_py::StreamInit, py::arg("self"), py::arg("design"));
  m.def("stream_start", &nuvs_py::StreamStart, py::arg("self"), py::arg("channels"), py::arg("zi"), py::arg("ndim"),
        py::arg("axis"));
  m.def("stream_stop", &nuvs_py::StreamStop, py::arg("self"));
  m.def("stream_run", &nuvs_py::StreamRun, py::arg("self"), py::arg("x"));
  m.def("stream_state", &nuvs_py::StreamState, py::arg("self"));
}
