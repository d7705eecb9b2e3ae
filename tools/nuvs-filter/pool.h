// SPDX-License-Identifier: BSD-3-Clause
// A fixed team of threads that run one job at a time, each member with its
// own index, and the caller waits for all of them.
#ifndef NUVS_FILTER_POOL_H
#define NUVS_FILTER_POOL_H

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvsfilter {

// The cores this process may run on (its affinity mask), at least 1.
int AvailableCores();

class Team {
 public:
  // size members; member 0 is the calling thread itself.
  explicit Team(int size);
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  int Size() const { return size_; }
  // Runs job(member) on every member and returns when all are done; the
  // first exception a member threw is rethrown here.
  void Run(const std::function<void(int)>& job);

 private:
  void Serve(int member);
  void Call(int member);

  int size_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* job_ = nullptr;
  unsigned long generation_ = 0;
  int pending_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

// One thread that runs one job at a time beside the caller; or, made with
// inline_ = true, no thread: Post() runs the job at once.
class Background {
 public:
  explicit Background(bool inline_ = false);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Starts job; the previous one must have been waited for.
  void Post(std::function<void()> job);
  // Waits for the job posted last, if any, and rethrows what it threw.
  void Wait();

 private:
  void Serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool busy_ = false, stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // none when inline
};

}  // namespace nuvsfilter

#endif
