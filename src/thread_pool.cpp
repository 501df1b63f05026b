/*
 * Sizes thread use from the affinity mask or a chosen count, and runs jobs on a ThreadPool whose
 * workers take them from one mutex-guarded deque and bump finished_ after each one. parallel_for
 * shares an atomic index counter among helper jobs and the caller, then waits in help_until for
 * the last helper to set all_done before rethrowing the least failing index's exception.
 */
#include "thread_pool.hpp"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

namespace vexa {
namespace {

// 0 until set_thread_count: the default follows the affinity mask, which may change.
std::atomic<unsigned> chosen_threads{0};

} // namespace

unsigned available_cpus() {
  // The mask may be wider than cpu_set_t on very large machines: grow it until the kernel's fits.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t *)> set(CPU_ALLOC(cpus),
                                                                [](cpu_set_t *s) { CPU_FREE(s); });
    if (!set) {
      return 1;
    }
    CPU_ZERO_S(size, set.get());
    if (sched_getaffinity(0, size, set.get()) == 0) {
      return static_cast<unsigned>(std::max(1, CPU_COUNT_S(size, set.get())));
    }
    // EINVAL means the buffer is smaller than the kernel's mask, so the loop doubles it; any other
    // error falls back to 1.
    if (errno != EINVAL) {
      break;
    }
  }
  return 1;
}

unsigned thread_count() {
  const unsigned chosen = chosen_threads.load(std::memory_order_relaxed);
  // With nothing chosen, 64 CPUs give 64 and 2048 give 1024; the mask is read again on every call.
  return chosen != 0 ? chosen : std::min(available_cpus(), MAX_THREADS);
}

void set_thread_count(unsigned count) {
  // 0 becomes 1 and 5000 becomes 1024, so once set the value is never 0 again and the affinity
  // default does not come back.
  chosen_threads.store(std::clamp(count, 1U, MAX_THREADS), std::memory_order_relaxed);
}

InterruptPoll abandon_poll(std::atomic<bool> &flag) {
  return InterruptPoll(
      [](void *context) {
        if (static_cast<std::atomic<bool> *>(context)->load(std::memory_order_relaxed)) {
          throw Abandoned{};
        }
      },
      &flag, std::chrono::milliseconds(1));
}

ThreadPool::ThreadPool(unsigned workers) {
  threads_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) {
      threads_.emplace_back([this] { work(); });
    }
  } catch (...) {
    // The destructor does not run for a half-built pool: join what started.
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread &thread : threads_) {
      thread.join();
    }
    throw;
  }
}

ThreadPool::~ThreadPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Workers check stopping_ before the queue, so queued jobs are dropped, while jobs already
    // taken finish before the joins below.
    jobs_.clear();
  }
  ready_.notify_all();
  for (std::thread &thread : threads_) {
    thread.join();
  }
}

TrimOnFailure::~TrimOnFailure() {
#if defined(__GLIBC__)
  // More exceptions in flight than at construction means this destructor runs for a new failure; a
  // normal exit does not trim.
  if (threaded_ && std::uncaught_exceptions() > unwinding_) {
    malloc_trim(0);
  }
#endif
}

void ThreadPool::submit(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

bool ThreadPool::run_one() {
  std::function<void()> job;
  {
    const std::lock_guard lock(mutex_);
    if (jobs_.empty()) {
      return false;
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  job();
  return true;
}

void ThreadPool::help_until(const std::atomic<bool> &done) {
  for (;;) {
    // Reading finished_ before done avoids a lost wakeup: a job finishing after the check changes
    // finished_, so the wait returns at once.
    const std::uint64_t seen = finished_.load(std::memory_order_acquire);
    if (done.load(std::memory_order_acquire)) {
      return;
    }
    if (!run_one()) {
      // Jobs run here through run_one do not bump finished_, but the loop checks done again right
      // after them.
      finished_.wait(seen, std::memory_order_acquire);
    }
  }
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    finished_.fetch_add(1, std::memory_order_release);
    finished_.notify_all();
  }
}

void parallel_for(std::uint64_t count, unsigned threads,
                  const std::function<void(std::uint64_t)> &body) {
  if (threads <= 1 || count <= 1) {
    for (std::uint64_t i = 0; i < count; ++i) {
      body(i);
    }
    return;
  }
  // The caller counts as one thread: threads 8 and count 3 give 2 workers.
  ThreadPool pool(static_cast<unsigned>(std::min<std::uint64_t>(threads - 1, count - 1)));
  parallel_for(pool, count, body);
}

void parallel_for(ThreadPool &pool, std::uint64_t count,
                  const std::function<void(std::uint64_t)> &body) {
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> limit{count}; // no index at or above it is claimed any more
  std::mutex failure_mutex;
  std::uint64_t failed_index = count;
  std::exception_ptr failure;

  const auto claim_loop = [&] {
    for (;;) {
      const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
      // A failure lowers limit to its index, so indices above it stop being claimed. If body(5)
      // throws and then body(3) does, index 3 and its exception replace 5's.
      if (i >= limit.load(std::memory_order_relaxed)) {
        return;
      }
      try {
        body(i);
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        if (i < failed_index) {
          failed_index = i;
          failure = std::current_exception();
          limit.store(i, std::memory_order_relaxed);
        }
      }
    }
  };

  const auto helpers =
      static_cast<unsigned>(std::min<std::uint64_t>(pool.workers(), count > 0 ? count - 1 : 0));
  std::atomic<unsigned> running{helpers};
  std::atomic<bool> all_done{helpers == 0};
  for (unsigned t = 0; t < helpers; ++t) {
    pool.submit([&] {
      claim_loop();
      // Only the last helper to leave sees 1 and sets all_done.
      if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        all_done.store(true, std::memory_order_release);
      }
    });
  }
  claim_loop();
  // Helpers not yet started by a worker run here.
  pool.help_until(all_done);
  // Once help_until returns, every helper has left claim_loop, so failure is read without the
  // lock.
  if (failure) {
    std::rethrow_exception(failure);
  }
}

} // namespace vexa
