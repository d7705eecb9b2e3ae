// SPDX-License-Identifier: BSD-3-Clause
// The compiled core of the nuvs Python package: filters rows of a contiguous
// (channels, samples) array of doubles through the library, one state per
// channel, channels split across threads with the GIL released. The package's
// Python layer turns scipy.signal's arguments (axes, shapes, dtypes, zi) into
// these rows and back.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "api/path_table.h"
#include "frame/cpu.h"
#include "nuvs.h"
#include "nuvs_version.h"
#include "state/record.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The library counts samples in ints: longer rows go through in pieces.
constexpr std::int64_t kMaxCall = std::int64_t(1) << 30;

std::string StatusText(NuvStatus st) { return nuvGetStatusString(st); }

// One filter as the library takes it, checked once: a biquad cascade, a
// direct form of order >= 1, or a pure gain (order 0, which the library has
// no form for).
class Design {
 public:
  static Design BiQuad(const Array& sos) { return BiQuadFrom(sos.data(), sos.shape(0)); }

  // sections rows of six coefficients.
  static Design BiQuadFrom(const double* sos, py::ssize_t sections) {
    Design d;
    d.biquad_ = true;
    d.count_ = static_cast<int>(sections);
    d.taps_.assign(sos, sos + 6 * sections);
    d.Check();
    return d;
  }

  // b and a of any lengths (at least 1); the shorter is padded with zeros.
  static Design Direct(const Array& b, const Array& a) {
    if (b.ndim() != 1 || a.ndim() != 1 || b.size() < 1 || a.size() < 1) {
      throw py::value_error("b and a must be 1-D and not empty");
    }
    return DirectFrom(b.data(), b.size(), a.data(), a.size());
  }

  static Design DirectFrom(const double* b, py::ssize_t nb, const double* a, py::ssize_t na) {
    Design d;
    const py::ssize_t len = std::max(nb, na);
    d.count_ = static_cast<int>(len - 1);
    if (a[0] == 0.0) {
      throw py::value_error("the leading denominator coefficient a[0] is 0 (" +
                            StatusText(nuvStsDivByZeroErr) + ")");
    }
    if (len == 1) {
      // scipy's pure-gain filter: b normalised by a[0], then one product.
      d.gain_ = b[0] / a[0];
      return d;
    }
    d.taps_.assign(2 * len, 0.0);
    std::copy(b, b + nb, d.taps_.begin());
    std::copy(a, a + na, d.taps_.begin() + len);
    d.Check();
    return d;
  }

  bool biquad() const { return biquad_; }
  int count() const { return count_; }
  // Delay values per channel: two per section, or the order.
  int delayLen() const { return biquad_ ? 2 * count_ : count_; }
  bool gainOnly() const { return !biquad_ && count_ == 0; }

  std::size_t BufferSize() const {
    if (gainOnly()) return 0;
    if (biquad_) {
      int size = 0;
      Throw(nuvsIIRGetStateSize_BiQuad_64f(count_, &size), "sizing the state");
      return static_cast<std::size_t>(size);
    }
    // The direct form's buffer: align16(40N) + 272N + 16512 bytes.
    const std::size_t n = static_cast<std::size_t>(count_);
    return ((40 * n + 15) & ~std::size_t(15)) + 272 * n + 16512;
  }

  NuvStatus Init(unsigned char* buf, const double* dly, NuvsIIRState_64f** st) const {
    return biquad_ ? nuvsIIRInit_BiQuad_64f(st, taps_.data(), count_, dly, buf)
                   : nuvsIIRInit_64f(st, taps_.data(), count_, dly, buf);
  }

  double gain() const { return gain_; }

 private:
  // A trial initialisation: the library's own checks, with the offending
  // section named, before any channel is touched.
  void Check() {
    // The library writes what it reads: the buffer needs no clearing.
    std::unique_ptr<unsigned char[]> buf(new unsigned char[BufferSize()]);
    NuvsIIRState_64f* st = nullptr;
    const NuvStatus status = Init(buf.get(), nullptr, &st);
    if (status == nuvStsNoErr) return;
    std::string what = "the filter";
    if (biquad_ && status == nuvStsDivByZeroErr) {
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

  static void Throw(NuvStatus st, const char* doing) {
    if (st != nuvStsNoErr) throw py::value_error(std::string(doing) + ": " + StatusText(st));
  }

  bool biquad_ = false;
  int count_ = 0;
  double gain_ = 1.0;
  std::vector<double> taps_;
};

// The state of one channel, in a buffer of its own.
class ChannelState {
 public:
  ChannelState() = default;
  explicit ChannelState(const Design& d) : buf_(new unsigned char[d.BufferSize()]) {}

  // Filtering cannot fail once the filter has passed its trial
  // initialisation; a failure here is a fault of this module.
  void Start(const Design& d, const double* dly) {
    if (d.gainOnly()) return;
    const NuvStatus st = d.Init(buf_.get(), dly, &state_);
    if (st != nuvStsNoErr) throw std::runtime_error("nuvs: initialisation failed: " + StatusText(st));
  }

  void Run(const Design& d, const double* x, double* y, std::int64_t n) {
    if (d.gainOnly()) {
      const double g = d.gain();
      for (std::int64_t i = 0; i < n; ++i) y[i] = g * x[i];
      return;
    }
    for (std::int64_t done = 0; done < n;) {
      const int m = static_cast<int>(std::min(n - done, kMaxCall));
      const NuvStatus st = nuvsIIR_64f(x + done, y + done, m, state_);
      if (st != nuvStsNoErr) throw std::runtime_error("nuvs: filtering failed: " + StatusText(st));
      done += m;
    }
  }

  // The delay line after the last sample, in the library's per-sample form.
  void Read(const Design& d, double* out) const {
    if (d.gainOnly()) return;
    std::memcpy(out, nuv::StateRegion(state_, state_->delayLine), sizeof(double) * d.delayLen());
  }

 private:
  std::unique_ptr<unsigned char[]> buf_;
  NuvsIIRState_64f* state_ = nullptr;
};

// The caller resolves `workers` to a positive count; never more threads than
// there are channels.
int ThreadCount(long workers, std::int64_t channels) {
  if (workers < 1) throw py::value_error("workers must be at least 1 here");
  return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(workers, channels)));
}

// Threads that help the calls with more than one worker, started when first
// wanted and kept for later calls: starting a dozen threads per call costs
// more than filtering a short signal, and the last of them would start late.
// A call runs its work on the calling thread and offers it to `helpers`
// pool threads; a helper that arrives when the work is gone leaves at once.
// The threads run no Python code and block every signal, which stays with
// the interpreter's threads.
class WorkerPool {
 public:
  // This process's pool, with the GIL held. A child made by fork() has
  // none of its parent's threads and gets a pool of its own; the parent's
  // is left as it is (its lock may have been held at the fork).
  static WorkerPool& Get() {
    static WorkerPool* pool = nullptr;
    if (!pool || pool->owner_ != getpid()) pool = new WorkerPool;  // never destroyed: threads outlive exit
    return *pool;
  }

  // Runs work() here and on up to `helpers` pool threads at once, and
  // returns when every thread that took it up has left it. work() must not
  // throw; it shares out what there is to do by itself.
  void Run(int helpers, const std::function<void()>& work) {
    Job job(work, helpers);
    bool wake_all = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Grow(helpers);
      if (helpers > 0) queue_.push_back(&job);
      wake_all = helpers >= idle_;
    }
    if (wake_all) {
      wake_.notify_all();
    } else {
      for (int k = 0; k < helpers; ++k) wake_.notify_one();
    }
    work();
    std::unique_lock<std::mutex> lock(mutex_);
    if (job.wanted > 0) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
      job.wanted = 0;
    }
    job.left.wait(lock, [&] { return job.active == 0; });
  }

 private:
  struct Job {
    Job(const std::function<void()>& w, int helpers) : work(&w), wanted(helpers) {}
    const std::function<void()>* work;
    int wanted;  // helpers that may still take it up; queued while > 0
    int active = 0;
    std::condition_variable left;
  };

  WorkerPool() : owner_(getpid()) {}

  // Enough threads for `helpers` more at work; a thread that cannot be
  // started leaves its share to the others.
  void Grow(int helpers) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      while (threads_ - busy_ < helpers) {
        std::thread(&WorkerPool::Serve, this).detach();
        ++threads_;
      }
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      Job* job = queue_.front();
      if (--job->wanted == 0) queue_.pop_front();
      ++job->active;
      ++busy_;
      lock.unlock();
      (*job->work)();
      lock.lock();
      --busy_;
      if (--job->active == 0 && job->wanted == 0) job->left.notify_one();
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;  // jobs that want helpers, oldest first
  int threads_ = 0;         // started
  int busy_ = 0;            // at work on a job
  int idle_ = 0;            // waiting for one
};

// Arrays here hold channels along every axis but the last, which holds the
// samples (or a channel's delay values): a C-ordered array of any shape is
// its rows.
std::vector<py::ssize_t> ShapeOf(const Array& x) { return {x.shape(), x.shape() + x.ndim()}; }

std::int64_t RowsOf(const Array& x) {
  std::int64_t rows = 1;
  for (py::ssize_t k = 0; k + 1 < x.ndim(); ++k) rows *= x.shape(k);
  return rows;
}

void CheckRows(const Array& x, const char* name, std::int64_t rows, std::int64_t cols) {
  if (x.ndim() < 1 || RowsOf(x) != rows || x.shape(x.ndim() - 1) != cols) {
    throw py::value_error(std::string(name) + " has the wrong shape for this filter");
  }
}

// Filters `channels` rows of n samples from px to py, each from its row of
// delay values in pzi (or from zeros), writing the final delay values to pzf
// (unless null); `threads` threads, without the GIL. Each channel is
// filtered whole by one thread, so the bits do not depend on which thread
// takes it: threads take the next channels as they come free, which keeps
// them all busy when some run slower (a shared machine).
void FilterChannels(const Design& d, const double* px, double* py, std::int64_t channels, std::int64_t n,
                    const double* pzi, double* pzf, int threads) {
  const int dl = d.delayLen();
  auto filter = [&](ChannelState& s, std::int64_t c) {
    s.Start(d, pzi ? pzi + c * dl : nullptr);
    s.Run(d, px + c * n, py + c * n, n);
    if (pzf) s.Read(d, pzf + c * dl);
  };
  if (threads == 1) {
    py::gil_scoped_release nogil;
    ChannelState s(d);
    for (std::int64_t c = 0; c < channels; ++c) filter(s, c);
    return;
  }
  WorkerPool& pool = WorkerPool::Get();
  py::gil_scoped_release nogil;
  // Channels go out a few at a time when there are many of them per thread.
  const std::int64_t step = std::max<std::int64_t>(1, channels / (8 * std::int64_t(threads)));
  std::atomic<std::int64_t> next{0};
  std::mutex failure;
  std::exception_ptr error;
  const std::function<void()> work = [&] {
    try {
      std::unique_ptr<ChannelState> s;
      for (;;) {
        const std::int64_t first = next.fetch_add(step, std::memory_order_relaxed);
        if (first >= channels) return;
        if (!s) s = std::make_unique<ChannelState>(d);
        for (std::int64_t c = first; c < std::min(channels, first + step); ++c) filter(*s, c);
      }
    } catch (...) {
      next.store(channels, std::memory_order_relaxed);  // the others stop at their next channel
      std::lock_guard<std::mutex> lock(failure);
      if (!error) error = std::current_exception();
    }
  };
  pool.Run(threads - 1, work);
  if (error) std::rethrow_exception(error);
}

// Filters every row of x from the delay lines zi (one row of D values per
// channel), or from zeros; returns y, in x's shape, and the final delay
// lines, in zi's shape (or channels x D).
py::tuple FilterRows(const Design& d, const Array& x, const py::object& zi_obj, long workers) {
  if (x.ndim() < 1) throw py::value_error("x must be at least 1-D");
  const std::int64_t channels = RowsOf(x), n = x.shape(x.ndim() - 1);
  const int dl = d.delayLen();
  Array zi;
  const bool have_zi = !zi_obj.is_none();
  if (have_zi) {
    zi = zi_obj.cast<Array>();
    CheckRows(zi, "zi", channels, dl);
  }
  const int threads = ThreadCount(workers, channels);
  Array y(ShapeOf(x));
  Array zf(have_zi ? ShapeOf(zi) : std::vector<py::ssize_t>{channels, dl});
  FilterChannels(d, x.data(), y.mutable_data(), channels, n, have_zi ? zi.data() : nullptr, zf.mutable_data(),
                 threads);
  return py::make_tuple(std::move(y), std::move(zf));
}

// The numpy arrays that the common calls hand over as they are: an ndarray
// itself (not a subclass), float64 in native byte order, C-contiguous and
// aligned. Null for anything else.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

const py::detail::PyArray_Proxy* NativeDoubles(py::handle x) {
  const auto& api = py::detail::npy_api::get();
  if (Py_TYPE(x.ptr()) != api.PyArray_Type_) return nullptr;
  const auto* a = py::detail::array_proxy(x.ptr());
  const auto* d = py::detail::array_descriptor_proxy(a->descr);
  const int need = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
  const bool ok = d->type_num == py::detail::npy_api::NPY_DOUBLE_ &&
                  (d->byteorder == '=' || d->byteorder == (kLittleEndian ? '<' : '>')) && (a->flags & need) == need;
  return ok ? a : nullptr;
}

double* DataOf(py::handle x) { return reinterpret_cast<double*>(py::detail::array_proxy(x.ptr())->data); }

// A new C-ordered float64 array.
py::object NewDoubles(int nd, Py_intptr_t* dims) {
  const auto& api = py::detail::npy_api::get();
  py::object y = py::reinterpret_steal<py::object>(api.PyArray_NewFromDescr_(
      api.PyArray_Type_, api.PyArray_DescrFromType_(py::detail::npy_api::NPY_DOUBLE_), nd, dims, nullptr, nullptr, 0,
      nullptr));
  if (!y) throw py::error_already_set();
  return y;
}

// A Python int (exactly, not a bool or another integer type) in a long, or
// false.
bool ExactInt(py::handle h, long* value) {
  if (!PyLong_CheckExact(h.ptr())) return false;
  int overflow = 0;
  *value = PyLong_AsLongAndOverflow(h.ptr(), &overflow);
  return overflow == 0 && !(*value == -1 && PyErr_Occurred());
}

// The designs of the latest coefficients, so that calling the functions again
// with the same coefficients skips the trial initialisation. Keyed by the
// coefficients' bits and lengths; touched only with the GIL held, and a
// design in use stays alive through its shared pointer when it is evicted.
class DesignCache {
 public:
  // The design of these coefficients (sos rows, or b then a), made by `make`
  // when not at hand; null when `make` refuses them (the caller then takes
  // the path that reports why).
  template <class Make>
  std::shared_ptr<const Design> Get(bool biquad, const double* p, std::size_t np, const double* q, std::size_t nq,
                                    Make make) {
    for (const Entry& e : entries_) {
      if (e.design && e.biquad == biquad && e.np == np && e.key.size() == np + nq &&
          std::memcmp(e.key.data(), p, np * sizeof(double)) == 0 &&
          std::memcmp(e.key.data() + np, q, nq * sizeof(double)) == 0) {
        return e.design;
      }
    }
    std::shared_ptr<const Design> design;
    try {
      design = std::make_shared<const Design>(make());
    } catch (const py::value_error&) {
      return nullptr;
    }
    if (np + nq <= kMaxKey) {
      Entry& e = entries_[next_];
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

// `workers` as the Python layer resolves it, or 0 where the Python layer
// raises: None is 1, -1 every core (the count os.cpu_count() gives), -k
// every core but k - 1.
long Workers(py::handle workers) {
  long w = 1;
  if (workers.is_none()) return 1;
  if (!ExactInt(workers, &w) || w == 0) return 0;
  if (w < 0) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    w += std::max(1L, cores) + 1;
  }
  return std::max(0L, w);
}

// What the common calls share: x a native float64 array with samples, the
// filter axis its last (axis -1 or ndim - 1), and `workers` None or an int
// in range. Fills the channel count, the length and the thread count.
bool CommonCall(const py::detail::PyArray_Proxy* x, py::handle axis, py::handle workers, std::int64_t* channels,
                std::int64_t* n, int* threads) {
  if (!x || x->nd < 1) return false;
  long ax = 0;
  if (!ExactInt(axis, &ax) || (ax != -1 && ax != x->nd - 1)) return false;
  const long w = Workers(workers);
  if (w < 1) return false;
  std::int64_t rows = 1;
  for (int k = 0; k + 1 < x->nd; ++k) rows *= x->dimensions[k];
  *channels = rows;
  *n = x->dimensions[x->nd - 1];
  if (rows == 0 || *n == 0) return false;
  *threads = ThreadCount(w, rows);
  return true;
}

// sosfilt's common call, whole here: float64 arrays as they are, the last
// axis, zi (sections, channels..., 2) or None. None when the call is not
// such a call (or is refused), for the Python layer to handle, with every
// check and message of its own; otherwise y, or (y, zf).
py::object SosfiltCommon(py::handle sos_h, py::handle x_h, py::handle axis, py::handle zi_h, py::handle workers) {
  const auto* x = NativeDoubles(x_h);
  const auto* sos = NativeDoubles(sos_h);
  std::int64_t channels = 0, n = 0;
  int threads = 1;
  if (!sos || sos->nd != 2 || sos->dimensions[1] != 6 || sos->dimensions[0] < 1 ||
      sos->dimensions[0] > std::numeric_limits<int>::max() / 12 ||
      !CommonCall(x, axis, workers, &channels, &n, &threads)) {
    return py::none();
  }
  const std::int64_t sections = sos->dimensions[0];
  const auto* zi = zi_h.is_none() ? nullptr : NativeDoubles(zi_h);
  if (!zi_h.is_none()) {
    if (!zi || zi->nd != x->nd + 1 || zi->dimensions[0] != sections || zi->dimensions[zi->nd - 1] != 2) {
      return py::none();
    }
    for (int k = 0; k + 1 < x->nd; ++k) {
      if (zi->dimensions[k + 1] != x->dimensions[k]) return py::none();
    }
  }
  const double* taps = DataOf(sos_h);
  auto design = Designs().Get(true, taps, 6 * sections, nullptr, 0,
                              [&] { return Design::BiQuadFrom(taps, sections); });
  if (!design) return py::none();
  py::object y = NewDoubles(x->nd, x->dimensions);
  if (!zi) {
    FilterChannels(*design, DataOf(x_h), DataOf(y), channels, n, nullptr, nullptr, threads);
    return y;
  }
  // zi holds section s of channel c at (s, c); a channel's row holds its
  // sections in turn.
  const std::int64_t dl = 2 * sections;
  std::vector<double> rows(static_cast<std::size_t>(channels * dl));
  const double* pzi = DataOf(zi_h);
  for (std::int64_t s = 0; s < sections; ++s) {
    for (std::int64_t c = 0; c < channels; ++c) {
      std::memcpy(&rows[c * dl + 2 * s], pzi + 2 * (s * channels + c), 2 * sizeof(double));
    }
  }
  FilterChannels(*design, DataOf(x_h), DataOf(y), channels, n, rows.data(), rows.data(), threads);
  py::object zf = NewDoubles(zi->nd, zi->dimensions);
  double* pzf = DataOf(zf);
  for (std::int64_t s = 0; s < sections; ++s) {
    for (std::int64_t c = 0; c < channels; ++c) {
      std::memcpy(pzf + 2 * (s * channels + c), &rows[c * dl + 2 * s], 2 * sizeof(double));
    }
  }
  return py::make_tuple(std::move(y), std::move(zf));
}

// lfilter's common call, as SosfiltCommon: b and a 1-D float64 arrays, zi
// (channels..., order) or None.
py::object LfilterCommon(py::handle b_h, py::handle a_h, py::handle x_h, py::handle axis, py::handle zi_h,
                         py::handle workers) {
  const auto* x = NativeDoubles(x_h);
  const auto* b = NativeDoubles(b_h);
  const auto* a = NativeDoubles(a_h);
  std::int64_t channels = 0, n = 0;
  int threads = 1;
  if (!b || !a || b->nd != 1 || a->nd != 1 || b->dimensions[0] < 1 || a->dimensions[0] < 1 ||
      std::max(b->dimensions[0], a->dimensions[0]) > std::numeric_limits<int>::max() / 2 ||
      !CommonCall(x, axis, workers, &channels, &n, &threads)) {
    return py::none();
  }
  const py::ssize_t nb = b->dimensions[0], na = a->dimensions[0];
  const std::int64_t order = std::max(nb, na) - 1;
  const auto* zi = zi_h.is_none() ? nullptr : NativeDoubles(zi_h);
  if (!zi_h.is_none()) {
    if (!zi || zi->nd != x->nd || zi->dimensions[zi->nd - 1] != order) return py::none();
    for (int k = 0; k + 1 < x->nd; ++k) {
      if (zi->dimensions[k] != x->dimensions[k]) return py::none();
    }
  }
  const double* pb = DataOf(b_h);
  const double* pa = DataOf(a_h);
  auto design = Designs().Get(false, pb, static_cast<std::size_t>(nb), pa, static_cast<std::size_t>(na),
                              [&] { return Design::DirectFrom(pb, nb, pa, na); });
  if (!design) return py::none();
  py::object y = NewDoubles(x->nd, x->dimensions);
  if (!zi) {
    FilterChannels(*design, DataOf(x_h), DataOf(y), channels, n, nullptr, nullptr, threads);
    return y;
  }
  py::object zf = NewDoubles(zi->nd, zi->dimensions);
  FilterChannels(*design, DataOf(x_h), DataOf(y), channels, n, DataOf(zi_h), DataOf(zf), threads);
  return py::make_tuple(std::move(y), std::move(zf));
}

// Gives up the GIL for a piece long enough to gain from it, and keeps it for
// a short one: releasing and retaking it costs a tenth of a microsecond
// when no other thread wants it, and when one does, retaking it waits for
// that thread's turn, far longer than a short piece takes to filter.
class NoGilFor {
 public:
  NoGilFor(const Design& d, std::int64_t samples)
      : state_(samples * std::max(1, d.delayLen()) >= kLong ? PyEval_SaveThread() : nullptr) {}
  ~NoGilFor() {
    if (state_) PyEval_RestoreThread(state_);
  }
  NoGilFor(const NoGilFor&) = delete;
  NoGilFor& operator=(const NoGilFor&) = delete;

 private:
  static constexpr std::int64_t kLong = 1 << 15;  // samples x delay values: about ten microseconds
  PyThreadState* state_;
};

// A filter that keeps one state per channel from call to call. A long piece
// is filtered without the GIL, so a second Python thread could reach the same
// filter meanwhile; every entry claims the filter first (under the GIL) and
// refuses while another call holds it, rather than race on the states or
// free them under the running call.
class Stream {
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

 public:
  explicit Stream(Design d) : design_(std::move(d)) {}

  std::int64_t channels() const { return static_cast<std::int64_t>(states_.size()); }

  // Fresh states for `channels` channels from zi (channels..., D), or zeros;
  // one_signal: the pieces are 1-D, one channel.
  void Start(std::int64_t channels, const py::object& zi_obj, bool one_signal) {
    Claim claim(*this);
    const int dl = design_.delayLen();
    Array zi;
    if (!zi_obj.is_none()) {
      zi = zi_obj.cast<Array>();
      CheckRows(zi, "zi", channels, dl);
    }
    std::vector<std::unique_ptr<ChannelState>> fresh;
    fresh.reserve(channels);
    for (std::int64_t c = 0; c < channels; ++c) {
      fresh.push_back(std::make_unique<ChannelState>(design_));
      fresh.back()->Start(design_, zi_obj.is_none() ? nullptr : zi.data() + c * dl);
    }
    states_ = std::move(fresh);
    oneSignal_ = one_signal && channels == 1;
  }

  void Stop() {
    Claim claim(*this);
    states_.clear();
    oneSignal_ = false;
  }

  // The next piece of every channel, x (channels..., n).
  Array Run(const Array& x) {
    Claim claim(*this);
    CheckRows(x, "the piece", channels(), x.ndim() >= 1 ? x.shape(x.ndim() - 1) : -1);
    const std::int64_t n = x.shape(x.ndim() - 1);
    Array y(ShapeOf(x));
    const double* px = x.data();
    double* py_ = y.mutable_data();
    {
      NoGilFor nogil(design_, channels() * n);
      for (std::int64_t c = 0; c < channels(); ++c) states_[c]->Run(design_, px + c * n, py_ + c * n, n);
    }
    return y;
  }

  // The call of a streaming filter, the type's call slot itself: a call
  // reaches it without a lookup of __call__ and without pybind11's argument
  // handling, which together cost as much as the library's own work on a
  // short piece. A single signal (a 1-D stream) fed a native float64 vector
  // goes straight to the library; every other piece goes through the Python
  // layer's _call (shapes, axes, dtypes), which ends in Run.
  static PyObject* CallSlot(PyObject* self, PyObject* args, PyObject* kwargs) {
    try {
      PyObject* x = nullptr;
      if (!kwargs && PyTuple_GET_SIZE(args) == 1) {
        x = PyTuple_GET_ITEM(args, 0);
      } else {
        static const char* names[] = {"x", nullptr};
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:__call__", const_cast<char**>(names), &x)) return nullptr;
      }
      Stream& s = Of(self);
      py::object y = s.oneSignal_ && IsNativeDoubleVector(x) ? s.RunVector(x)
                                                             : py::handle(self).attr("_call")(py::handle(x));
      return y.release().ptr();
    } catch (py::error_already_set& e) {
      e.restore();
    } catch (...) {
      py::detail::translate_exception(std::current_exception());
    }
    return nullptr;
  }

  Array State() {
    Claim claim(*this);
    const int dl = design_.delayLen();
    Array out({channels(), static_cast<std::int64_t>(dl)});
    for (std::int64_t c = 0; c < channels(); ++c) states_[c]->Read(design_, out.mutable_data() + c * dl);
    return out;
  }

 private:
  // The filter of a Python object of this type (or of a subclass): read
  // from the instance directly when it holds this one C++ object, as it
  // does unless another bound type is mixed in.
  static Stream& Of(PyObject* self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    if (inst->simple_layout && inst->simple_holder_constructed && inst->simple_value_holder[0]) {
      return *static_cast<Stream*>(inst->simple_value_holder[0]);
    }
    return py::cast<Stream&>(py::handle(self));
  }

  static bool IsNativeDoubleVector(py::handle x) {
    const auto* a = NativeDoubles(x);
    return a && a->nd == 1;
  }

  py::object RunVector(py::handle x) {
    Claim claim(*this);
    const auto* a = py::detail::array_proxy(x.ptr());
    Py_intptr_t n = a->dimensions[0];
    py::object y = NewDoubles(1, &n);
    const double* px = DataOf(x);
    double* py_ = DataOf(y);
    {
      NoGilFor nogil(design_, n);
      states_[0]->Run(design_, px, py_, n);
    }
    return y;
  }

  Design design_;
  std::vector<std::unique_ptr<ChannelState>> states_;
  bool oneSignal_ = false;
  bool busy_ = false;  // read and written with the GIL held
};

std::string CpuPathName() {
  if (nuv::CpuPath() < 0) nuv::SelectCpuPath();
  return nuv::kPathOps[nuv::CpuPath()].name;
}

}  // namespace

PYBIND11_MODULE(_nuvs, m) {
  m.doc() = "The compiled core of nuvs; use the functions of the nuvs package.";
  m.attr("__version__") = NUVS_VERSION_STRING;
  m.def("cpu_path", &CpuPathName, "The name of the code path the library runs on.");
  m.def("status_string", [](int st) { return StatusText(st); }, py::arg("status"));

  py::class_<Design>(m, "Design")
      .def_static("biquad", &Design::BiQuad, py::arg("sos"))
      .def_static("direct", &Design::Direct, py::arg("b"), py::arg("a"))
      .def_property_readonly("delay_len", &Design::delayLen)
      .def_property_readonly("count", &Design::count);

  m.def("filter_rows", &FilterRows, py::arg("design"), py::arg("x"), py::arg("zi"), py::arg("workers"));
  m.def("sosfilt_common", &SosfiltCommon, py::arg("sos"), py::arg("x"), py::arg("axis"), py::arg("zi"),
        py::arg("workers"));
  m.def("lfilter_common", &LfilterCommon, py::arg("b"), py::arg("a"), py::arg("x"), py::arg("axis"), py::arg("zi"),
        py::arg("workers"));

  py::class_<Stream>(m, "Stream", py::custom_type_setup([](PyHeapTypeObject* type) {
                        type->ht_type.tp_call = &Stream::CallSlot;
                      }),
                      "The compiled core of the streaming filters; calling one filters the next piece.")
      .def(py::init<Design>(), py::arg("design"))
      .def("_start_states", &Stream::Start, py::arg("channels"), py::arg("zi"), py::arg("one_signal"))
      .def("_stop_states", &Stream::Stop)
      .def("_run_rows", &Stream::Run, py::arg("x"))
      .def("_state_rows", &Stream::State);
}
