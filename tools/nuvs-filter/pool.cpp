// SPDX-License-Identifier: BSD-3-Clause
#include "pool.h"

#include <cerrno>

#include <sched.h>

namespace nuvsfilter {

// Counts the usable cores and runs work on threads. Team::Run publishes a job under the mutex by
// raising generation_, does member 0's share on the calling thread and sleeps until pending_ falls
// to 0. Background hands single jobs to one thread through job_ and busy_, and Wait must come
// between two Posts. Both carry a job's exception back to the caller.
int AvailableCores() {
  // A mask of the default size covers 1024 processors; larger machines get
  // a mask of their size.
  for (int n = CPU_SETSIZE; n <= (1 << 16); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? count : 1;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  // hardware_concurrency() may return 0 when the number is unknown.
  unsigned n = std::thread::hardware_concurrency();
  return n ? static_cast<int>(n) : 1;
}

Team::Team(int size) : size_(size < 1 ? 1 : size) {
  // Starts size_ - 1 threads, so a team of 1 has none and Run does all the work in the caller.
  for (int m = 1; m < size_; ++m) threads_.emplace_back([this, m] { Serve(m); });
}

Team::~Team() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so a worker between testing its condition and falling asleep can't miss
    // the wake-up.
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// An exception leaving a thread's function would end the process, so it is kept for Run to
// rethrow.
void Team::Call(int member) {
  try {
    (*job_)(member);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::current_exception();
  }
}

void Team::Serve(int member) {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing generations stops a fast worker from taking the same job twice while others
      // still run it.
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    Call(member);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) done_.notify_one();
  }
}

void Team::Run(const std::function<void(int)>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the address is kept; it stays valid because Run doesn't return before pending_ is 0.
    job_ = &job;
    pending_ = size_ - 1;
    error_ = nullptr;
    ++generation_;
  }
  start_.notify_all();
  Call(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
  job_ = nullptr;
  if (error_) std::rethrow_exception(error_);
}

Background::Background(bool inline_) {
  if (!inline_) thread_ = std::thread([this] { Serve(); });
}

void Background::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || job_; });
    if (stop_) return;
    std::function<void()> job = std::move(job_);
    // A moved-from std::function may still test as set, which would wake the loop for a job
    // already taken.
    job_ = nullptr;
    lock.unlock();
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    error_ = error;
    busy_ = false;
    changed_.notify_all();
  }
}

Background::~Background() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Serve tests stop_ before job_, so stopping earlier could drop a job just posted.
    changed_.wait(lock, [&] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Background::Post(std::function<void()> job) {
  if (!thread_.joinable()) {
    try {
      job();
    } catch (...) {
      // Kept rather than thrown, so that inline jobs also report their errors from Wait.
      error_ = std::current_exception();
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    // Set here, not when the thread picks the job up, so a Wait right after Post can't return
    // early.
    busy_ = true;
  }
  changed_.notify_all();
}

void Background::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
  std::exception_ptr error = error_;
  error_ = nullptr;
  if (error) std::rethrow_exception(error);
}

}  // namespace nuvsfilter
