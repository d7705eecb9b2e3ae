// SPDX-License-Identifier: BSD-3-Clause
#include "pool.h"

namespace nuvsfilter {

// Keeps threads asleep on condition variables between jobs, so a job costs a wake-up and not a new
// thread. Team::run() shares one job among the members and returns when pending_ falls to 0;
// Background::post() hands a job to one thread and wait() returns when busy_ clears. Both keep an
// exception in error_ until the caller can rethrow it.
Team::Team(int size) : size_(size < 1 ? 1 : size) {
  for (int m = 1; m < size_; ++m) threads_.emplace_back([this, m] { serve(m); });
}

Team::~Team() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Team::call(int member) {
  try {
    (*job_)(member);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::current_exception();
  }
}

void Team::serve(int member) {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The counter, unlike a flag, lets a late member still see the new job and stops a quick one
      // from running it twice.
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    call(member);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--pending_ == 0) done_.notify_one();
  }
}

void Team::run(const std::function<void(int)>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    pending_ = size_ - 1;
    error_ = nullptr;
    ++generation_;
  }
  start_.notify_all();
  call(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // Members use the caller's job through job_, so even after an exception run() must outwait them
  // all.
  done_.wait(lock, [&] { return pending_ == 0; });
  job_ = nullptr;
  if (error_) std::rethrow_exception(error_);
}

Background::Background(bool inline_) {
  if (!inline_) thread_ = std::thread([this] { serve(); });
}

void Background::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || job_; });
    if (stop_) return;
    std::function<void()> job = std::move(job_);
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
    // serve() tests stop_ before job_, so stopping earlier could drop a job already posted.
    changed_.wait(lock, [&] { return !busy_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Background::post(std::function<void()> job) {
  if (!thread_.joinable()) {
    // Kept for wait(), so errors surface at the same place as with a thread.
    try {
      job();
    } catch (...) {
      error_ = std::current_exception();
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    busy_ = true;
  }
  changed_.notify_all();
}

void Background::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
  std::exception_ptr error = error_;
  error_ = nullptr;
  if (error) std::rethrow_exception(error);
}

}  // namespace nuvsfilter
