// SPDX-License-Identifier: BSD-3-Clause
// The threads that help the calls with more than one worker, and the rule
// that turns `workers` into a number of threads.
#ifndef NUVS_PY_WORKER_POOL_H
#define NUVS_PY_WORKER_POOL_H

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include <sys/types.h>

namespace nuvs_py {

namespace py = pybind11;

// The cores this process may run on (its affinity mask: taskset, cgroups'
// cpusets, a Dask worker's share), at least 1.
int CoresAllowed();

// scipy.fft's `workers`: None is 1, -1 every core the process may use, -k
// all of them but k - 1; never more than those cores. Throws TypeError for a
// value that is not an integer and ValueError for 0 or fewer than -cores.
int ResolveWorkers(py::handle workers);
// The same without exceptions: false where ResolveWorkers throws.
bool TryResolveWorkers(py::handle workers, int* threads);

// Threads started when first wanted and kept for later calls: starting a
// dozen threads per call costs more than filtering a short signal, and the
// last of them would start late. There are never more of them than the
// cores the process may use, less one for the calling thread. A call runs
// its work on the calling thread and offers it to `helpers` pool threads; a
// helper that arrives when the work is gone leaves at once. The threads run
// no Python code and block every signal, which stays with the
// interpreter's threads.
class WorkerPool {
 public:
  // This process's pool, with the GIL held. A child made by fork() has
  // none of its parent's threads and gets a pool of its own; the parent's
  // is left as it is (its lock may have been held at the fork).
  static WorkerPool& Get();

  // Runs work() here and on up to `helpers` pool threads at once, and
  // returns when every thread that took it up has left it. work() must not
  // throw; it shares out what there is to do by itself.
  void Run(int helpers, const std::function<void()>& work);

  // Threads started so far.
  int Threads();

 private:
  struct Job {
    Job(const std::function<void()>& w, int helpers) : work(&w), wanted(helpers) {}
    const std::function<void()>* work;
    int wanted;  // helpers that may still take it up; queued while > 0
    int active = 0;
    std::condition_variable left;
  };

  WorkerPool();
  void Grow(int helpers);
  void Serve();

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;  // jobs that want helpers, oldest first
  int threads_ = 0;         // started
  int busy_ = 0;            // at work on a job
  int idle_ = 0;            // waiting for one
};

// Runs work(first, last) over [0, count) in blocks of `step`, on the calling
// thread and threads - 1 pool threads, which take the next block as they
// come free: that keeps them all busy when some run slower (a shared
// machine). Call with the GIL held; it is given up while the work runs. The
// first exception a block throws stops the blocks not yet taken and is
// rethrown here.
void ShareOut(std::int64_t count, std::int64_t step, int threads,
              const std::function<void(std::int64_t, std::int64_t)>& work);

}  // namespace nuvs_py

#endif
