// Threads inside one call: every index visited once whatever the thread count, the failure of
// the least index reported, jobs run by the thread that helps, and no thread left behind.
#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vexa {
namespace {

constexpr unsigned THREAD_COUNTS[] = {1, 2, 3, 7};

// Threads of this process, from the kernel's list of its tasks.
std::size_t live_threads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The thread count once joined threads are gone: join returns when a thread has cleared its id,
// a moment before the kernel drops its task entry. A thread left running still shows after the
// wait. Joined threads of earlier tests may have been counted in `expected`, so fewer is fine.
std::size_t threads_after_joins(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t live = live_threads();
  while (live > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    live = live_threads();
  }
  return live;
}

TEST(ParallelFor, VisitsEveryIndexOnce) {
  const std::uint64_t counts[] = {0, 1, 2, 5, 1000};
  for (const unsigned threads : THREAD_COUNTS) {
    for (const std::uint64_t count : counts) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", count " + std::to_string(count));
      std::vector<std::atomic<int>> visits(count);
      parallel_for(count, threads, [&](std::uint64_t i) { visits[i].fetch_add(1); });
      for (std::uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(visits[i].load(), 1) << "index " << i;
      }
    }
  }
}

TEST(ParallelFor, ReportsTheFailureOfTheLeastIndex) {
  struct Case {
    const char *name;
    std::vector<std::uint64_t> failing; // indices whose body throws
    std::uint64_t count;
  };
  const Case cases[] = {
      {"first index", {0}, 100},
      {"last index", {99}, 100},
      {"several, least in the middle", {700, 13, 250}, 1000},
      {"adjacent", {41, 40}, 64},
  };
  for (const Case &c : cases) {
    std::uint64_t least = c.count;
    for (const std::uint64_t i : c.failing) {
      least = std::min(least, i);
    }
    for (const unsigned threads : THREAD_COUNTS) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      std::vector<std::atomic<int>> visits(c.count);
      const auto body = [&](std::uint64_t i) {
        visits[i].fetch_add(1);
        for (const std::uint64_t f : c.failing) {
          if (i == f) {
            throw std::runtime_error("failed at " + std::to_string(i));
          }
        }
      };
      try {
        parallel_for(c.count, threads, body);
        ADD_FAILURE() << "no failure reported";
      } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()), "failed at " + std::to_string(least));
      }
      // Everything a plain loop would have done before the failure was done, once.
      for (std::uint64_t i = 0; i <= least; ++i) {
        EXPECT_EQ(visits[i].load(), 1) << "index " << i;
      }
    }
  }
}

TEST(ParallelFor, LeavesNoThreadBehind) {
  const std::size_t before = live_threads();
  for (const unsigned threads : THREAD_COUNTS) {
    std::atomic<std::uint64_t> sum{0};
    parallel_for(500, threads, [&](std::uint64_t i) { sum.fetch_add(i); });
    EXPECT_EQ(sum.load(), 499U * 500U / 2U);
    EXPECT_LE(threads_after_joins(before), before) << "threads " << threads;
    EXPECT_THROW(parallel_for(500, threads,
                              [](std::uint64_t i) {
                                if (i == 250) {
                                  throw std::runtime_error("stop");
                                }
                              }),
                 std::runtime_error);
    EXPECT_LE(threads_after_joins(before), before) << "threads " << threads << " after a failure";
  }
}

TEST(ThreadPool, WithoutWorkersTheHelpingThreadRunsTheJobsInOrder) {
  ThreadPool pool(0);
  std::vector<int> order;
  std::atomic<bool> done{false};
  for (int i = 0; i < 3; ++i) {
    pool.submit([&order, i] { order.push_back(i); });
  }
  pool.submit([&done] { done.store(true); });
  pool.help_until(done);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(pool.run_one());
}

TEST(ThreadPool, DestructorWaitsForTheRunningJobAndJoins) {
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  std::atomic<int> finished{0};
  const std::size_t before = live_threads();
  std::thread releaser;
  {
    ThreadPool pool(1);
    EXPECT_EQ(live_threads(), before + 1);
    pool.submit([&] {
      started.store(true);
      started.notify_all();
      release.wait(false);
      finished.fetch_add(1);
    });
    started.wait(false);
    // Released while the destructor below is (most likely) already waiting.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release.store(true);
      release.notify_all();
    });
  }
  EXPECT_EQ(finished.load(), 1);
  releaser.join();
  EXPECT_LE(threads_after_joins(before), before);
}

TEST(ThreadCount, SetAndRestored) {
  const unsigned before = thread_count();
  EXPECT_GE(available_cpus(), 1U);
  const struct {
    unsigned set;
    unsigned expected;
  } cases[] = {{1, 1}, {2, 2}, {7, 7}, {MAX_THREADS, MAX_THREADS}, {MAX_THREADS + 1, MAX_THREADS}};
  for (const auto &c : cases) {
    set_thread_count(c.set);
    EXPECT_EQ(thread_count(), c.expected) << "set " << c.set;
  }
  set_thread_count(before);
  EXPECT_EQ(thread_count(), before);
}

} // namespace
} // namespace vexa
