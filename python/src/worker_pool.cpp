// SPDX-License-Identifier: BSD-3-Clause
#include "worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "gil.h"

namespace nuvs_py {

// Resolves a `workers` argument to a thread count and runs one piece of work on the calling thread
// and on detached pool threads together. ShareOut gives up the GIL and wraps the caller's work in
// a loop that takes blocks from an atomic counter; Run queues that loop as a Job on its own stack,
// and threads in Serve pick it up. The queue, the thread counters and a queued Job's `wanted` and
// `active` are guarded by mutex_. Run leaves only when `wanted` and `active` are both 0, because
// the Job dies with its frame.
int CoresAllowed() {
  // Sets of up to 2^16 processors, grown until the kernel's mask fits.
  for (int size = 1024; size <= (1 << 16); size *= 4) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const int got = sched_getaffinity(0, bytes, set);
    const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got == 0) return std::max(1, count);
    if (errno != EINVAL) break;
  }
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

namespace {

enum class Refusal { kNone, kType, kZero, kRange };

// `workers` resolved, or why not; range: the number given, for messages.
Refusal Resolve(py::handle workers, int* threads, long long* given) {
  *threads = 1;
  if (workers.is_none()) return Refusal::kNone;
  PyObject* index = PyNumber_Index(workers.ptr());
  if (!index) {
    // The Python error is dropped so that TryResolveWorkers can return false with no exception
    // pending; ResolveWorkers raises its own.
    PyErr_Clear();
    return Refusal::kType;
  }
  int overflow = 0;
  const long long w = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  const int cores = CoresAllowed();
  *given = w;
  if (overflow > 0) {
    *threads = cores;
    return Refusal::kNone;
  }
  // On overflow w is -1, which would otherwise read as every core. With 8 cores, -1 gives -1 + 8 +
  // 1 = 8 threads, -8 gives 1, and -9 is refused.
  if (overflow < 0 || w < -static_cast<long long>(cores)) return Refusal::kRange;
  if (w == 0) return Refusal::kZero;
  *threads = static_cast<int>(w > 0 ? std::min<long long>(w, cores) : w + cores + 1);
  return Refusal::kNone;
}

}  // namespace

bool TryResolveWorkers(py::handle workers, int* threads) {
  long long given = 0;
  return Resolve(workers, threads, &given) == Refusal::kNone;
}

int ResolveWorkers(py::handle workers) {
  int threads = 1;
  long long given = 0;
  switch (Resolve(workers, &threads, &given)) {
    case Refusal::kNone: return threads;
    case Refusal::kType:
      throw py::type_error("workers must be an integer or None, got " + std::string(Py_TYPE(workers.ptr())->tp_name));
    case Refusal::kZero: throw py::value_error("workers must not be zero");
    case Refusal::kRange: break;
  }
  throw py::value_error("workers value out of range; got " + py::str(workers).cast<std::string>() +
                        ", must not be less than -" + std::to_string(CoresAllowed()));
}

WorkerPool& WorkerPool::Get() {
  static WorkerPool* pool = nullptr;
  if (!pool || pool->owner_ != getpid()) pool = new WorkerPool;  // never destroyed: threads outlive exit
  return *pool;
}

WorkerPool::WorkerPool() : owner_(getpid()) {}

int WorkerPool::Threads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

void WorkerPool::Run(int helpers, const std::function<void()>& work) {
  Job job(work, helpers);
  bool wake_all = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Grow(helpers);
    if (helpers > 0) queue_.push_back(&job);
    // Threads just started by Grow are not in idle_ yet, but they test the queue before they
    // sleep, so they need no wake-up.
    wake_all = helpers >= idle_;
  }
  if (wake_all) {
    wake_.notify_all();
  } else {
    for (int k = 0; k < helpers; ++k) wake_.notify_one();
  }
  work();
  std::unique_lock<std::mutex> lock(mutex_);
  // A job is queued exactly while `wanted` is above 0, so the find succeeds. Taking it out keeps
  // late threads from a Job about to be destroyed.
  if (job.wanted > 0) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
    job.wanted = 0;
  }
  job.left.wait(lock, [&] { return job.active == 0; });
}

// Enough threads for `helpers` more at work, up to the cap; a thread that
// cannot be started leaves its share to the others.
void WorkerPool::Grow(int helpers) {
  // Called with mutex_ held. With 5 threads, 2 of them busy, and 4 helpers asked for, 3 are free
  // and one more is started if the cap allows.
  if (threads_ - busy_ >= helpers) return;
  const int cap = CoresAllowed() - 1;
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its starter's signal mask, so everything is blocked around the starts
  // and the caller's mask is put back afterwards.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    while (threads_ - busy_ < helpers && threads_ < cap) {
      std::thread(&WorkerPool::Serve, this).detach();
      ++threads_;
    }
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void WorkerPool::Serve() {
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
    // Notified under the lock: once Run can see `active` at 0, the Job and its condition variable
    // may be gone.
    if (--job->active == 0 && job->wanted == 0) job->left.notify_one();
  }
}

void ShareOut(std::int64_t count, std::int64_t step, int threads,
              const std::function<void(std::int64_t, std::int64_t)>& work) {
  WorkerPool& pool = WorkerPool::Get();
  GilReleased nogil;
  std::atomic<std::int64_t> next{0};
  std::mutex failure;
  std::exception_ptr error;
  const std::function<void()> take = [&] {
    try {
      for (;;) {
        // With count 10 and step 4 the blocks are [0, 4), [4, 8) and [8, 10); the next taker gets
        // 12 and leaves.
        const std::int64_t first = next.fetch_add(step, std::memory_order_relaxed);
        if (first >= count) return;
        work(first, std::min(count, first + step));
      }
    } catch (...) {
      next.store(count, std::memory_order_relaxed);  // the others stop at their next block
      std::lock_guard<std::mutex> lock(failure);
      if (!error) error = std::current_exception();
    }
  };
  pool.Run(threads - 1, take);
  if (error) std::rethrow_exception(error);
}

}  // namespace nuvs_py
