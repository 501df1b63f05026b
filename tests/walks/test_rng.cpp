// The generator handle: seeded reproducibility, bounds and the empty-range failure.
#include "rng.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <set>
#include <thread>

namespace vexa {
namespace {

// Equal seeds must give equal streams, and a different seed must differ at least once within 100
// draws.
TEST(Rng, SameSeedSameSequence) {
  Rng a(42);
  Rng b(42);
  Rng c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const auto va = a.next_u64();
    EXPECT_EQ(va, b.next_u64());
    differs = differs || va != c.next_u64();
  }
  EXPECT_TRUE(differs);
}

TEST(Rng, UniformStaysInRangeAndCoversIt) {
  Rng rng(7);
  std::array<int, 6> counts{};
  constexpr int draws = 60000;
  for (int i = 0; i < draws; ++i) {
    // The range is half-open: 10 can appear and 16 never does.
    const auto v = rng.uniform(10, 16);
    ASSERT_GE(v, 10U);
    ASSERT_LT(v, 16U);
    ++counts[v - 10];
  }
  // Each bucket expects 10000 with a standard deviation of about 91.
  for (int c : counts) {
    // 500 is about five and a half standard deviations.
    EXPECT_LT(std::abs(c - draws / 6), 500);
  }
}

TEST(Rng, EmptyRangeStops) {
  Rng rng(1);
  // Equal and reversed bounds both hold no value, and each must throw Stop.
  for (auto [lo, hi] : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {5, 5}, {6, 5}}) {
    try {
      rng.uniform(lo, hi);
      ADD_FAILURE() << "no failure for [" << lo << ", " << hi << ")";
    } catch (const Stop &stop) {
      EXPECT_STREQ(stop.what(), "cannot sample empty range");
    }
  }
}

// Each child of a process that already drew reports its first draw through a pipe.
TEST(ThreadRng, ForkedChildrenDrawFromFreshSeeds) {
  // The parent draws before forking, so a child that kept the parent's generator state would
  // repeat the parent's later draw and shrink the set.
  std::set<std::uint64_t> draws{thread_rng().next_u64()};
  constexpr int children = 3;
  for (int i = 0; i < children; ++i) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::uint64_t draw = thread_rng().next_u64();
      const bool written = write(fds[1], &draw, sizeof draw) == sizeof draw;
      // _exit leaves the child without running the test framework's exit handling.
      _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::uint64_t draw = 0;
    const bool read_all = read(fds[0], &draw, sizeof draw) == sizeof draw;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    draws.insert(draw);
  }
  draws.insert(thread_rng().next_u64());
  EXPECT_EQ(draws.size(), children + 2U); // the parent's two draws and one per child
}

TEST(ThreadRng, EachThreadHasItsOwnGenerator) {
  // thread_rng must give another thread a different generator and the same thread the same one
  // each time.
  Rng *main_generator = &thread_rng();
  Rng *other = nullptr;
  std::thread([&] { other = &thread_rng(); }).join();
  EXPECT_NE(main_generator, other);
  EXPECT_EQ(main_generator, &thread_rng());
}

} // namespace
} // namespace vexa
