// SPDX-License-Identifier: BSD-3-Clause
// Giving up the GIL around the library's work.
#ifndef NUVS_PY_GIL_H
#define NUVS_PY_GIL_H

#include <Python.h>

namespace nuvs_py {

// Gives up the GIL for its lifetime (when `release`), and takes it back at
// its end. The destructor may throw: once the interpreter is finalizing, a
// daemon thread that asks for the GIL back is ended by pthread_exit, whose
// forced unwind must pass through this destructor; one that may not throw
// would turn that unwind into std::terminate and abort the process.
class GilReleased {
 public:
  explicit GilReleased(bool release = true) : state_(release ? PyEval_SaveThread() : nullptr) {}
  ~GilReleased() noexcept(false) {
    if (state_) PyEval_RestoreThread(state_);
  }
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace nuvs_py

#endif
