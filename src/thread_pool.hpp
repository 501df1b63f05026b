// Threads inside one call: the process-wide thread count, a pool of workers that one call starts
// and joins (nothing outlives the call, so fork between calls stays safe), and a loop over
// indices that reports the failure of the least index, as the same loop on one thread would.
#pragma once

#include "interrupt_poll.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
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

// Hands the pages of freed heap blocks back to the system when a threaded run unwinds on a
// failure: the allocator keeps the peak of a run resident, and a run interrupted again and
// again at different points would otherwise leave more memory resident each time.
class TrimOnFailure {
public:
  explicit TrimOnFailure(bool threaded)
      : threaded_(threaded), unwinding_(std::uncaught_exceptions()) {}
  ~TrimOnFailure();
  TrimOnFailure(const TrimOnFailure &) = delete;
  TrimOnFailure &operator=(const TrimOnFailure &) = delete;

private:
  bool threaded_;
  int unwinding_; // exceptions in flight at construction
};

// A worker's way out of its job once the call it works for is stopped.
struct Abandoned {};

// A poll for a worker's loop: about every millisecond it reads `flag` and throws Abandoned once
// the flag is set. The flag must outlive the poll.
InterruptPoll abandon_poll(std::atomic<bool> &flag);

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
  // Runs queued jobs on the calling thread until done is true; between jobs it sleeps until
  // some job finishes. A job sets done last and notifies nothing itself, so whatever done
  // belongs to may go as soon as this returns.
  void help_until(const std::atomic<bool> &done);
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::atomic<std::uint64_t> finished_{0}; // jobs finished by the workers
  std::vector<std::thread> threads_;
};

// Calls body(i) for every i in [0, count) on at most `threads` threads, the calling one among
// them, claiming indices in increasing order. When bodies throw, every thread stops claiming
// above the least failing index and that index's exception is rethrown once all have stopped,
// so the failure reported is the one a plain loop would meet first.
void parallel_for(std::uint64_t count, unsigned threads,
                  const std::function<void(std::uint64_t)> &body);
// The same on a running pool: its workers and the calling thread. The pool must have no other
// jobs queued or running.
void parallel_for(ThreadPool &pool, std::uint64_t count,
                  const std::function<void(std::uint64_t)> &body);

// Items made one by one on the calling thread, turned into results by the pool's workers a
// batch at a time, and delivered on the calling thread in the order they were made. The calling
// thread transforms batches itself while too many wait. A failure of transform is rethrown at
// its item's turn, after every earlier result was delivered, as a plain loop would meet it.
// transform(Item &&) -> Result runs on several threads at once; deliver(Result &&) does not.
template <typename Item, typename Result, typename Transform, typename Deliver>
class OrderedBatches {
public:
  OrderedBatches(unsigned workers, std::size_t batch_size, Transform &transform, Deliver &deliver)
      : batch_size_(batch_size), max_waiting_(2 * std::size_t{workers} + 2), transform_(transform),
        deliver_(deliver), pool_(workers) {}

  void push(Item &&item) {
    if (!filling_) {
      filling_ = std::make_unique<Batch>();
      filling_->items.reserve(batch_size_);
    }
    filling_->items.push_back(std::move(item));
    if (filling_->items.size() == batch_size_) {
      submit();
      deliver_ready();
      while (waiting_.size() > max_waiting_) {
        deliver_front();
      }
    }
  }

  // Transforms and delivers every item pushed.
  void finish() {
    if (filling_) {
      submit();
    }
    while (!waiting_.empty()) {
      deliver_front();
    }
  }

private:
  struct Batch {
    std::vector<Item> items;
    std::vector<Result> results;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
  };

  void submit() {
    Batch *batch = filling_.get();
    waiting_.push_back(std::move(filling_));
    pool_.submit([this, batch] {
      try {
        batch->results.reserve(batch->items.size());
        for (Item &item : batch->items) {
          batch->results.push_back(transform_(std::move(item)));
        }
      } catch (...) {
        batch->failure = std::current_exception();
      }
      batch->done.store(true, std::memory_order_release); // the batch may go from here on
    });
  }

  void deliver_ready() {
    while (!waiting_.empty() && waiting_.front()->done.load(std::memory_order_acquire)) {
      deliver_front();
    }
  }

  // Waits for the oldest batch, transforming queued batches meanwhile, then delivers it.
  void deliver_front() {
    pool_.help_until(waiting_.front()->done);
    const std::unique_ptr<Batch> batch = std::move(waiting_.front());
    waiting_.pop_front();
    for (Result &result : batch->results) {
      deliver_(std::move(result));
    }
    if (batch->failure) {
      std::rethrow_exception(batch->failure);
    }
  }

  std::size_t batch_size_;
  std::size_t max_waiting_;
  Transform &transform_;
  Deliver &deliver_;
  std::unique_ptr<Batch> filling_;
  std::deque<std::unique_ptr<Batch>> waiting_;
  // Last: destroyed first, so no worker still runs when the batches go.
  ThreadPool pool_;
};

} // namespace vexa
