// Threads inside one call: the process-wide thread count, a pool of workers that one call starts
// and joins (nothing outlives the call, so fork between calls stays safe), and a loop over
// indices that reports the failure of the least index, as the same loop on one thread would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa {

// set_thread_count refuses more: each thread of a call is a real thread.
inline constexpr unsigned MAX_THREADS = 1024;

// CPUs in this process's affinity mask, at least 1.
unsigned available_cpus();
// Threads a long call may use: available_cpus() until set_thread_count chooses a number.
unsigned thread_count();
// count in [1, MAX_THREADS]; 1 keeps every call on the calling thread.
void set_thread_count(unsigned count);

// Worker threads taking jobs from one queue in submission order. The destructor drops the jobs
// not yet started, waits for the running ones and joins the threads. Jobs must not throw.
class ThreadPool {
public:
  explicit ThreadPool(unsigned workers);
  ~ThreadPool();
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  void submit(std::function<void()> job);
  // Runs the oldest queued job on the calling thread; false when the queue was empty.
  bool run_one();
  // Runs queued jobs on the calling thread until done is true.
  void help_until(const std::atomic<bool> &done);
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Calls body(i) for every i in [0, count) on at most `threads` threads, the calling one among
// them, claiming indices in increasing order. When bodies throw, every thread stops claiming
// above the least failing index and that index's exception is rethrown once all have stopped,
// so the failure reported is the one a plain loop would meet first.
void parallel_for(std::uint64_t count, unsigned threads,
                  const std::function<void(std::uint64_t)> &body);

} // namespace vexa
