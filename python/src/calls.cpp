// SPDX-License-Identifier: BSD-3-Clause
#include "calls.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel_state.h"
#include "gil.h"
#include "lanes_route.h"
#include "numpy_arrays.h"
#include "worker_pool.h"

namespace nuvs_py {

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The design's zi layout for `channels` channels.
std::vector<py::ssize_t> ZiShape(const Design& d, std::int64_t channels) {
  if (d.biquad()) return {d.count(), channels, 2};
  return {channels, d.delayLen()};
}

// The lanes' call, without the GIL.
void RunLanes(const Design& d, const Strided& x, const Strided& y, std::int64_t channels, std::int64_t n, double* rows,
              int threads) {
  const LaneFilter lanes(d);
  if (threads > 1) {
    lanes.Run(x, y, channels, n, rows, threads);
    return;
  }
  GilReleased nogil;
  lanes.Run(x, y, channels, n, rows, 1);
}

}  // namespace

void FilterChannels(const Design& d, const double* px, double* py, std::int64_t channels, std::int64_t n,
                    const double* pzi, double* pzf, int threads, Route route) {
  if (TakesLanes(channels, route)) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(sizeof(double)) * n;
    std::vector<double> rows(static_cast<std::size_t>(channels * d.delayLen()));
    if (pzi) std::copy(pzi, pzi + rows.size(), rows.begin());
    RunLanes(d, {px, row, sizeof(double)}, {py, row, sizeof(double)}, channels, n, rows.data(), threads);
    if (pzf) std::copy(rows.begin(), rows.end(), pzf);
    return;
  }
  threads = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, channels)));
  const int dl = d.delayLen();
  auto filter = [&](ChannelState& s, Scratch& scratch, std::int64_t c) {
    s.Start(d, pzi ? pzi + c * dl : nullptr);
    s.Run(d, px + c * n, py + c * n, n, scratch);
    if (pzf) s.Read(d, pzf + c * dl);
  };
  if (threads == 1) {
    GilReleased nogil;
    ChannelState s(d);
    Scratch scratch;
    for (std::int64_t c = 0; c < channels; ++c) filter(s, scratch, c);
    return;
  }
  // A few channels at a time when there are many of them per thread.
  const std::int64_t step = std::max<std::int64_t>(1, channels / (8 * std::int64_t(threads)));
  ShareOut(channels, step, threads, [&](std::int64_t first, std::int64_t last) {
    ChannelState s(d);
    Scratch scratch;
    for (std::int64_t c = first; c < last; ++c) filter(s, scratch, c);
  });
}

Route RouteOf(py::handle lanes) {
  if (lanes.is_none()) return Route::kAuto;
  return lanes.cast<bool>() ? Route::kLanes : Route::kPerChannel;
}

py::tuple FilterRows(const Design& d, const AnyArray& x, const py::object& zi_obj, py::handle workers,
                     py::handle lanes) {
  const int threads = ResolveWorkers(workers);
  const Route route = RouteOf(lanes);
  if (x.ndim() != 2) throw py::value_error("x must be 2-D (channels, samples) here");
  const std::int64_t channels = x.shape(0), n = x.shape(1);
  std::vector<py::ssize_t> zi_shape = ZiShape(d, channels);
  Array zi;
  if (!zi_obj.is_none()) {
    zi = zi_obj.cast<Array>();
    // A pure gain has no delay line, whatever the layout of its empty zi
    // (a cascade of no sections gives one of its own).
    if (d.gainOnly() && zi.size() == 0) zi_shape.assign(zi.shape(), zi.shape() + zi.ndim());
    if (!std::equal(zi_shape.begin(), zi_shape.end(), zi.shape(), zi.shape() + zi.ndim()) ||
        zi.ndim() != static_cast<py::ssize_t>(zi_shape.size())) {
      throw py::value_error("zi has the wrong shape for this filter");
    }
  }
  Array zf(zi_shape);
  std::vector<double> rows(static_cast<std::size_t>(channels * d.delayLen()));
  if (!zi_obj.is_none()) d.ZiToRows(zi.data(), channels, rows.data());
  py::object y;
  if (TakesLanes(channels, route)) {
    // The lanes read x where it lies. y takes x's order of axes: interleaved
    // frames stay frames, which the lanes read and write step by step.
    const bool frames = std::abs(x.strides(0)) < std::abs(x.strides(1));
    Array out = frames ? Array({n, channels}) : Array({channels, n});
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(sizeof(double)) * (frames ? 1 : n);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(sizeof(double)) * (frames ? channels : 1);
    RunLanes(d, {x.data(), x.strides(0), x.strides(1)}, {out.mutable_data(), row, step}, channels, n, rows.data(),
             threads);
    y = frames ? out.attr("T") : py::object(std::move(out));
  } else {
    const Array xc = Array::ensure(x);
    if (!xc) throw py::error_already_set();
    Array out({channels, n});
    FilterChannels(d, xc.data(), out.mutable_data(), channels, n, zi_obj.is_none() ? nullptr : rows.data(), rows.data(),
                   threads, Route::kPerChannel);
    y = std::move(out);
  }
  d.RowsToZi(rows.data(), channels, zf.mutable_data());
  return py::make_tuple(std::move(y), std::move(zf));
}

namespace {

// A Python int (exactly, not a bool or another integer type) in a long, or
// false.
bool ExactInt(py::handle h, long* value) {
  if (!PyLong_CheckExact(h.ptr())) return false;
  int overflow = 0;
  *value = PyLong_AsLongAndOverflow(h.ptr(), &overflow);
  if (*value == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return overflow == 0;
}

// What the common calls share: x with samples, the filter axis its last
// (axis -1 or ndim - 1), `workers` None or an int in range, out None or a
// writeable array of x's shape that is x or does not overlap it.
struct Common {
  Doubles x;
  std::int64_t channels = 0, n = 0;
  int threads = 1;
  Route route = Route::kAuto;
  py::object y;  // out, or a new array
  double* yd = nullptr;
};

bool CommonCall(py::handle x_h, py::handle axis, py::handle workers, py::handle out_h, Common* c) {
  if (!AsDoubles(x_h.ptr(), &c->x) || c->x.ndim < 1) return false;
  const Doubles& x = c->x;
  long ax = 0;
  if (!ExactInt(axis, &ax) || (ax != -1 && ax != x.ndim - 1)) return false;
  if (!TryResolveWorkers(workers, &c->threads)) return false;
  std::int64_t rows = 1;
  for (int k = 0; k + 1 < x.ndim; ++k) rows *= x.dims[k];
  c->channels = rows;
  c->n = x.dims[x.ndim - 1];
  if (rows == 0 || c->n == 0) return false;
  if (out_h.is_none()) {
    c->y = NewDoubles(x.ndim, x.dims, &c->yd);
    return true;
  }
  Doubles out;
  if (!AsDoubles(out_h.ptr(), &out) || !out.writeable || out.ndim != x.ndim ||
      !std::equal(x.dims, x.dims + x.ndim, out.dims)) {
    return false;
  }
  const std::int64_t size = rows * c->n;
  if (out.data != x.data && out.data < x.data + size && x.data < out.data + size) return false;
  c->y = py::reinterpret_borrow<py::object>(out_h);
  c->yd = out.data;
  return true;
}

// zi as the common call takes it: scipy's shape for x with `lead` leading
// axes of these lengths and `last` values along the last axis.
bool CommonZi(py::handle zi_h, const Doubles& x, const std::vector<Py_intptr_t>& lead, Py_intptr_t last, Doubles* zi) {
  if (!AsDoubles(zi_h.ptr(), zi)) return false;
  const int nlead = static_cast<int>(lead.size());
  if (zi->ndim != x.ndim + nlead || zi->dims[zi->ndim - 1] != last) return false;
  for (int k = 0; k < nlead; ++k) {
    if (zi->dims[k] != lead[k]) return false;
  }
  for (int k = 0; k + 1 < x.ndim; ++k) {
    if (zi->dims[nlead + k] != x.dims[k]) return false;
  }
  return true;
}

// Filters the common call through d, from zi (in d's zi layout) or zeros.
py::object Finish(const Design& d, Common& c, py::handle zi_h, const Doubles& zi) {
  if (zi_h.is_none()) {
    FilterChannels(d, c.x.data, c.yd, c.channels, c.n, nullptr, nullptr, c.threads, c.route);
    return c.y;
  }
  std::vector<double> rows(static_cast<std::size_t>(c.channels * d.delayLen()));
  d.ZiToRows(zi.data, c.channels, rows.data());
  FilterChannels(d, c.x.data, c.yd, c.channels, c.n, rows.data(), rows.data(), c.threads, c.route);
  double* pzf = nullptr;
  py::object zf = NewDoubles(zi.ndim, zi.dims, &pzf);
  d.RowsToZi(rows.data(), c.channels, pzf);
  return py::make_tuple(c.y, std::move(zf));
}

}  // namespace

py::object SosfiltCommon(py::handle sos_h, py::handle x_h, py::handle axis, py::handle zi_h, py::handle workers,
                         py::handle out_h, py::handle lanes) {
  Doubles sos, zi;
  Common c;
  c.route = RouteOf(lanes);
  if (!AsDoubles(sos_h.ptr(), &sos) || sos.ndim != 2 || sos.dims[1] != 6 || sos.dims[0] < 1 ||
      !CommonCall(x_h, axis, workers, out_h, &c)) {
    return py::none();
  }
  if (!zi_h.is_none() && !CommonZi(zi_h, c.x, {sos.dims[0]}, 2, &zi)) return py::none();
  auto design = CachedBiQuad(sos.data, sos.dims[0]);
  if (!design) return py::none();
  return Finish(*design, c, zi_h, zi);
}

py::object LfilterCommon(py::handle b_h, py::handle a_h, py::handle x_h, py::handle axis, py::handle zi_h,
                         py::handle workers, py::handle out_h, py::handle lanes) {
  Doubles b, a, zi;
  Common c;
  c.route = RouteOf(lanes);
  if (!AsDoubles(b_h.ptr(), &b) || !AsDoubles(a_h.ptr(), &a) || b.ndim != 1 || a.ndim != 1 || b.dims[0] < 1 ||
      a.dims[0] < 1 || !CommonCall(x_h, axis, workers, out_h, &c)) {
    return py::none();
  }
  const Py_intptr_t order = std::max(b.dims[0], a.dims[0]) - 1;
  if (!zi_h.is_none() && !CommonZi(zi_h, c.x, {}, order, &zi)) return py::none();
  auto design = CachedDirect(b.data, b.dims[0], a.data, a.dims[0]);
  if (!design) return py::none();
  return Finish(*design, c, zi_h, zi);
}

}  // namespace nuvs_py
