// SPDX-License-Identifier: BSD-3-Clause
#include "stream.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "calls.h"
#include "channel_state.h"
#include "gil.h"
#include "lanes_route.h"
#include "numpy_arrays.h"

namespace nuvs_py {

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Gives up the GIL for a piece long enough to gain from it, and keeps it for
// a short one: releasing and retaking it costs a tenth of a microsecond
// when no other thread wants it, and when one does, retaking it waits for
// that thread's turn, far longer than a short piece takes to filter.
class NoGilFor : public GilReleased {
 public:
  NoGilFor(const Design& d, std::int64_t samples) : GilReleased(samples * std::max(1, d.delayLen()) >= kLong) {}

 private:
  static constexpr std::int64_t kLong = 1 << 15;  // samples x delay values: about ten microseconds
};

// A filter's states. A long piece is filtered without the GIL, so a second
// Python thread could reach the same filter meanwhile; every entry claims
// the filter first (under the GIL) and refuses while another call holds it,
// rather than race on the states or free them under the running call.
class Stream {
 public:
  class Claim {
   public:
    explicit Claim(Stream& s) : s_(s) {
      if (s_.busy_) throw std::runtime_error("this filter is in use by another thread");
      s_.busy_ = true;
    }
    ~Claim() { s_.busy_ = false; }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

   private:
    Stream& s_;
  };

  explicit Stream(const Design& d) : design_(d) {}

  bool busy() const { return busy_; }
  std::int64_t channels() const { return channels_; }
  bool oneSignal() const { return oneSignal_; }
  // The axis of a 2-D piece of three or more channels that the call slot
  // takes itself, or -1.
  int framesAxis() const { return framesAxis_; }

  void Start(std::int64_t channels, const py::object& zi_obj, int ndim, int axis) {
    Claim claim(*this);
    const int dl = design_.delayLen();
    std::vector<double> rows;
    if (!zi_obj.is_none()) {
      Array zi = zi_obj.cast<Array>();
      const std::vector<py::ssize_t> want = design_.biquad() ? std::vector<py::ssize_t>{design_.count(), channels, 2}
                                                             : std::vector<py::ssize_t>{channels, dl};
      if (zi.ndim() != static_cast<py::ssize_t>(want.size()) || !std::equal(want.begin(), want.end(), zi.shape())) {
        throw py::value_error("zi has the wrong shape for this filter");
      }
      rows.resize(static_cast<std::size_t>(channels * dl));
      design_.ZiToRows(zi.data(), channels, rows.data());
    }
    std::vector<std::unique_ptr<ChannelState>> fresh;
    if (TakesLanes(channels, Route::kAuto)) {
      // Three or more channels go through the lanes, their delay lines in rows.
      if (!lanes_) lanes_ = std::make_unique<LaneFilter>(design_);
      rows.resize(static_cast<std::size_t>(channels * dl));
    } else {
      fresh.reserve(channels);
      for (std::int64_t c = 0; c < channels; ++c) {
        fresh.push_back(std::make_unique<ChannelState>(design_));
        fresh.back()->Start(design_, rows.empty() ? nullptr : rows.data() + c * dl);
      }
      rows.clear();
    }
    states_ = std::move(fresh);
    rows_ = std::move(rows);
    channels_ = channels;
    oneSignal_ = ndim == 1 && channels == 1;
    framesAxis_ = ndim == 2 && TakesLanes(channels, Route::kAuto) ? axis : -1;
  }

  void Stop() {
    Claim claim(*this);
    states_.clear();
    rows_.clear();
    channels_ = 0;
    oneSignal_ = false;
    framesAxis_ = -1;
  }

  py::object Run(const Array& x) {
    Claim claim(*this);
    std::int64_t rows = 1;
    for (py::ssize_t k = 0; k + 1 < x.ndim(); ++k) rows *= x.shape(k);
    if (x.ndim() < 1 || rows != channels()) throw py::value_error("the piece has the wrong shape for this filter");
    const std::int64_t n = x.shape(x.ndim() - 1);
    Array y(std::vector<py::ssize_t>(x.shape(), x.shape() + x.ndim()));
    const double* px = x.data();
    double* py_ = y.mutable_data();
    {
      NoGilFor nogil(design_, channels() * n);
      if (TakesLanes(channels(), Route::kAuto)) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(sizeof(double)) * n;
        lanes_->Run({px, row, sizeof(double)}, {py_, row, sizeof(double)}, channels(), n, rows_.data(), 1);
      } else {
        for (std::int64_t c = 0; c < channels(); ++c) states_[c]->Run(design_, px + c * n, py_ + c * n, n, scratch_);
      }
    }
    return std::move(y);
  }

  // A 1-D native float64 piece of the single signal.
  py::object RunVector(const Doubles& x) {
    Claim claim(*this);
    double* py_ = nullptr;
    py::object y = NewDoubles(1, x.dims, &py_);
    {
      NoGilFor nogil(design_, x.dims[0]);
      states_[0]->Run(design_, x.data, py_, x.dims[0], scratch_);
    }
    return y;
  }

  // A 2-D float64 piece of three or more channels at any strides, along
  // framesAxis(): the lanes read it where it lies, and y takes its order
  // of axes. False, with nothing done, for a piece of another shape.
  bool RunStrided(const StridedDoubles& x, py::object* out) {
    const int axis = framesAxis_;
    const std::int64_t n = x.dims[axis];
    if (x.ndim != 2 || x.dims[1 - axis] != channels_ || n == 0) return false;
    Claim claim(*this);
    double* py_ = nullptr;
    *out = NewDoubles(2, x.dims, &py_);
    const std::ptrdiff_t value = sizeof(double);
    const Strided to = axis == 1 ? Strided{py_, value * n, value} : Strided{py_, value, value * channels_};
    NoGilFor nogil(design_, channels_ * n);
    lanes_->Run({x.data, x.strides[1 - axis], x.strides[axis]}, to, channels_, n, rows_.data(), 1);
    return true;
  }

  py::object State() {
    Claim claim(*this);
    const int dl = design_.delayLen();
    std::vector<double> rows(rows_);
    if (!TakesLanes(channels(), Route::kAuto)) {
      rows.resize(static_cast<std::size_t>(channels() * dl));
      for (std::int64_t c = 0; c < channels(); ++c) states_[c]->Read(design_, rows.data() + c * dl);
    }
    Array zi = design_.biquad() ? Array({static_cast<py::ssize_t>(design_.count()), channels(), py::ssize_t{2}})
                                : Array({channels(), static_cast<py::ssize_t>(dl)});
    design_.RowsToZi(rows.data(), channels(), zi.mutable_data());
    return std::move(zi);
  }

 private:
  const Design design_;
  std::int64_t channels_ = 0;
  // One channel: its state; three or more: the lanes and every channel's
  // delay line in rows_ (channels x delayLen).
  std::vector<std::unique_ptr<ChannelState>> states_;
  std::unique_ptr<LaneFilter> lanes_;
  std::vector<double> rows_;
  Scratch scratch_;
  bool oneSignal_ = false;
  int framesAxis_ = -1;
  bool busy_ = false;  // read and written with the GIL held
};

// The Python object: null until StreamInit gives it a filter.
struct StreamObject {
  PyObject_HEAD Stream* stream;
};

PyTypeObject* g_type = nullptr;

StreamObject* ObjectOf(py::handle self) {
  if (!g_type || !PyObject_TypeCheck(self.ptr(), g_type)) throw py::type_error("not a nuvs streaming filter");
  return reinterpret_cast<StreamObject*>(self.ptr());
}

Stream& Of(py::handle self) {
  Stream* s = ObjectOf(self)->stream;
  if (!s) {
    throw py::type_error(std::string("this ") + Py_TYPE(self.ptr())->tp_name +
                         " was never initialised: make it by calling the class, not by __new__ alone");
  }
  return *s;
}

PyObject* New(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self) reinterpret_cast<StreamObject*>(self)->stream = nullptr;
  return self;
}

void Dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<StreamObject*>(self)->stream;
  type->tp_free(self);
  Py_DECREF(type);
}

// The call of a streaming filter, the type's call slot itself: a call
// reaches it without a lookup of __call__ and without pybind11's argument
// handling, which together cost as much as the library's own work on a
// short piece. A single signal (a 1-D stream) fed a native float64 vector
// goes straight to the library; every other piece goes through the Python
// layer's _call (shapes, axes, dtypes), which ends in StreamRun.
PyObject* Call(PyObject* self, PyObject* args, PyObject* kwargs) {
  try {
    PyObject* x = nullptr;
    if (!kwargs && PyTuple_GET_SIZE(args) == 1) {
      x = PyTuple_GET_ITEM(args, 0);
    } else {
      static const char* names[] = {"x", nullptr};
      if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:__call__", const_cast<char**>(names), &x)) return nullptr;
    }
    Stream& s = Of(self);
    Doubles xd;
    StridedDoubles xs;
    py::object y;
    if (s.oneSignal() && AsDoubles(x, &xd) && xd.ndim == 1) {
      y = s.RunVector(xd);
    } else if (!(s.framesAxis() >= 0 && AsStridedDoubles(x, &xs) && s.RunStrided(xs, &y))) {
      y = py::handle(self).attr("_call")(py::handle(x));
    }
    return y.release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  // Nothing else is caught: the forced unwind that ends a daemon thread at
  // the interpreter's exit must pass on.
  return nullptr;
}

}  // namespace

PyObject* StreamType() {
  if (g_type) return reinterpret_cast<PyObject*>(g_type);
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&New)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&Dealloc)},
      {Py_tp_call, reinterpret_cast<void*>(&Call)},
      {Py_tp_doc, const_cast<char*>("The compiled core of the streaming filters; calling one filters the next piece.")},
      {0, nullptr},
  };
  static PyType_Spec definition = {"nuvs._nuvs.Stream", sizeof(StreamObject), 0,
                                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
  PyObject* type = PyType_FromSpec(&definition);
  if (!type) throw py::error_already_set();
  g_type = reinterpret_cast<PyTypeObject*>(type);  // kept for the life of the process
  return type;
}

void StreamInit(py::handle self, const Design& d) {
  StreamObject* obj = ObjectOf(self);
  if (obj->stream && obj->stream->busy()) throw std::runtime_error("this filter is in use by another thread");
  auto fresh = std::make_unique<Stream>(d);
  delete obj->stream;
  obj->stream = fresh.release();
}

void StreamStart(py::handle self, std::int64_t channels, const py::object& zi, int ndim, int axis) {
  Of(self).Start(channels, zi, ndim, axis);
}

void StreamStop(py::handle self) { Of(self).Stop(); }

py::object StreamRun(py::handle self, const Array& x) { return Of(self).Run(x); }

py::object StreamState(py::handle self) { return Of(self).State(); }

}  // namespace nuvs_py
