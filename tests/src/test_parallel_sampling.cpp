// Sampling with the consumer on several threads: the same results in the same order as on one
// thread, the same failure with the same progress count, and dimerize samples that depend on
// the calling thread's generator only, not on the thread count.
#include "../walks/walk_checks.hpp"
#include "sampling.hpp"

#include "fd_capture.hpp"
#include "progress.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vexa {
namespace {

using testing::StderrCapture;
using testing_support::kind_name;

constexpr unsigned THREAD_COUNTS[] = {1, 2, 7};
constexpr LatticeKind ALL_LATTICES[] = {LatticeKind::Tetrahedral, LatticeKind::Fcc,
                                        LatticeKind::Bcc, LatticeKind::Cubic};

// A consumer with some arithmetic per point whose result depends on every coordinate and on
// the order of the points, so a walk scored twice, skipped or out of place shows.
double signature(const Structure &s) {
  double h = 0.0;
  for (const Vec3 &p : s) {
    h = h * 1.000001 + p.x + 3.0 * p.y + 7.0 * p.z;
  }
  return h;
}

// The text of the final progress line after its last carriage return.
std::string final_line(const std::string &err) {
  const std::size_t start = err.rfind('\r');
  return err.substr(start == std::string::npos ? 0 : start + 1);
}

// The count of a progress line ("n/N" or "nit"), without the bar and timing around it.
std::string progress_count(const std::string &line) {
  const std::size_t end = line.find(" [");
  const std::size_t bar = line.rfind("| ", end);
  const std::size_t start = bar == std::string::npos ? 0 : bar + 2;
  return line.substr(start, end - start);
}

TEST(ParallelSampling, EnumerationOnThreadsKeepsItsOrder) {
  for (const LatticeKind kind : ALL_LATTICES) {
    // The shortest walks worth threads: about 10^4 to 10^5 walks each.
    const std::uint64_t n = kind == LatticeKind::Tetrahedral ? 10
                            : kind == LatticeKind::Cubic     ? 7
                            : kind == LatticeKind::Bcc       ? 6
                                                             : 5;
    std::vector<double> one;
    for (const unsigned threads : THREAD_COUNTS) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ", threads " + std::to_string(threads));
      const auto scored = sample_walks(
          kind, Enumerate{}, n, 0, 3.8, false, thread_rng(),
          [](Structure &&s) { return signature(s); }, threads);
      if (threads == 1) {
        one = scored;
        ASSERT_GT(one.size(), 5000U);
      } else {
        EXPECT_EQ(scored, one);
      }
    }
  }
}

TEST(ParallelSampling, PivotChainScoredOnThreadsGivesTheSameSample) {
  const Pivot pivot{10, 10};
  for (const LatticeKind kind : ALL_LATTICES) {
    std::vector<double> one;
    for (const unsigned threads : THREAD_COUNTS) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ", threads " + std::to_string(threads));
      thread_rng() = Rng(20261213);
      const auto scored = sample_walks(
          kind, pivot, 30, 3000, 3.8, false, thread_rng(),
          [](Structure &&s) { return signature(s); }, threads);
      ASSERT_EQ(scored.size(), 3000U);
      if (threads == 1) {
        one = scored;
      } else {
        EXPECT_EQ(scored, one);
      }
    }
  }
}

// The consumer stops at the structures equal to those a single-threaded run meets at chosen
// indices: every thread count reports the first of them and shows the same count, also when a
// thread meets a later one first (the enumeration's last walks are in its last subtree).
TEST(ParallelSampling, FailureOfTheFirstFailingStructureWithItsCount) {
  constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t LAST = NONE - 1;
  struct Case {
    const char *name;
    SamplingMethod method;
    std::uint64_t n;
    std::uint64_t sample_size;
    std::uint64_t failing; // index in the single-threaded run
    std::uint64_t later;   // another failing index, or NONE
  };
  const Case cases[] = {
      {"pivot, first", Pivot{10, 10}, 30, 2000, 0, NONE},
      {"pivot, inside a later batch", Pivot{10, 10}, 30, 2000, 1234, NONE},
      {"pivot, last", Pivot{10, 10}, 30, 2000, 1999, NONE},
      {"enumerate, first", Enumerate{}, 7, 0, 0, NONE},
      {"enumerate, middle", Enumerate{}, 7, 0, 5000, NONE},
      {"enumerate, middle and last", Enumerate{}, 7, 0, 5000, LAST},
      {"enumerate, last", Enumerate{}, 7, 0, LAST, NONE},
  };
  for (const Case &c : cases) {
    thread_rng() = Rng(7);
    const auto walks = sample_walks(LatticeKind::Cubic, c.method, c.n, c.sample_size, 3.8, false,
                                    thread_rng(), [](Structure &&s) { return std::move(s); });
    const std::uint64_t failing = c.failing == LAST ? walks.size() - 1 : c.failing;
    ASSERT_LT(failing, walks.size());
    const Structure poisoned = walks[failing];
    const Structure later = c.later == LAST ? walks.back() : poisoned;
    std::string line_one;
    for (const unsigned threads : THREAD_COUNTS) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      thread_rng() = Rng(7);
      std::string err_text;
      {
        StderrCapture err;
        try {
          sample_walks(
              LatticeKind::Cubic, c.method, c.n, c.sample_size, 3.8, true, thread_rng(),
              [&](Structure &&s) {
                if (s == poisoned || s == later) {
                  throw Stop("cost failed at " + std::to_string(signature(s)) + " !");
                }
                return signature(s);
              },
              threads);
          ADD_FAILURE() << "no failure";
        } catch (const Stop &stop) {
          EXPECT_EQ(stop.message(), "cost failed at " + std::to_string(signature(poisoned)) + " !");
        }
        err_text = err.text();
      }
      EXPECT_EQ(open_progress_bars(), 0U);
      // The count and total, without the timing that follows them.
      const std::string line = progress_count(final_line(err_text));
      if (threads == 1) {
        line_one = line;
        EXPECT_EQ(line.substr(0, line.find_first_not_of("0123456789")),
                  std::to_string(failing + 1));
      } else {
        EXPECT_EQ(line, line_one);
      }
    }
  }
}

TEST(ParallelSampling, DimerizeBlocksDependOnTheSeedOnly) {
  struct Case {
    LatticeKind kind;
    std::uint64_t sample_size;
  };
  std::vector<Case> cases;
  for (const LatticeKind kind : ALL_LATTICES) {
    cases.push_back({kind, 1000}); // the last block is partial
  }
  // Two threads draw 64 blocks a round: three rounds, the last one partial.
  cases.push_back({LatticeKind::Cubic, 2 * 64 * DIMERIZE_BLOCK + 100});
  for (const Case &c : cases) {
    const Lattice lattice = make_lattice(c.kind);
    const double scale = coordinate_scale(lattice, 3.8);
    constexpr std::uint64_t n = 40;
    // The literal reading: one seed drawn from the caller's generator, block b drawn in
    // order from block_rng(seed, b).
    Rng caller(99);
    const std::uint64_t seed = caller.next_u64();
    std::vector<Structure> expected;
    for (std::uint64_t b = 0; b * DIMERIZE_BLOCK < c.sample_size; ++b) {
      Rng rng = block_rng(seed, b);
      for (std::uint64_t k = b * DIMERIZE_BLOCK;
           k < std::min(c.sample_size, (b + 1) * DIMERIZE_BLOCK); ++k) {
        expected.push_back(to_structure(dimerize(lattice, n, rng), scale));
      }
    }
    for (const unsigned threads : {2U, 7U}) {
      SCOPED_TRACE(std::string(kind_name(c.kind)) + ", " + std::to_string(c.sample_size) +
                   " samples, threads " + std::to_string(threads));
      thread_rng() = Rng(99);
      const auto walks = sample_walks(
          c.kind, Dimerize{}, n, c.sample_size, 3.8, false, thread_rng(),
          [](Structure &&s) { return std::move(s); }, threads);
      EXPECT_EQ(walks, expected);
    }
  }
}

TEST(ParallelSampling, DimerizeFailureReportsTheFirstFailingSample) {
  constexpr std::uint64_t failing[] = {0, 63, 64, 700, 999};
  for (const std::uint64_t f : failing) {
    thread_rng() = Rng(5);
    const auto walks = sample_walks(
        LatticeKind::Bcc, Dimerize{}, 40, 1000, 3.8, false, thread_rng(),
        [](Structure &&s) { return std::move(s); }, 2);
    const Structure poisoned = walks[f];
    for (const unsigned threads : {2U, 7U}) {
      SCOPED_TRACE("failing " + std::to_string(f) + ", threads " + std::to_string(threads));
      thread_rng() = Rng(5);
      std::string err_text;
      {
        StderrCapture err;
        EXPECT_THROW(sample_walks(
                         LatticeKind::Bcc, Dimerize{}, 40, 1000, 3.8, true, thread_rng(),
                         [&](Structure &&s) {
                           if (s == poisoned) {
                             throw Stop("failed !");
                           }
                           return 0;
                         },
                         threads),
                     Stop);
        err_text = err.text();
      }
      EXPECT_EQ(open_progress_bars(), 0U);
      const std::string line = final_line(err_text);
      EXPECT_NE(line.find("| " + std::to_string(f + 1) + "/1000 ["), std::string::npos) << line;
    }
  }
}

TEST(ParallelSampling, SmallRunsStayOnTheCallingThread) {
  // Below the threshold even a threaded request gives the single-threaded dimerize sample.
  const Lattice lattice = make_lattice(LatticeKind::Cubic);
  thread_rng() = Rng(3);
  std::vector<Structure> expected;
  for (int k = 0; k < 20; ++k) {
    expected.push_back(to_structure(dimerize(lattice, 10, thread_rng()), 3.8));
  }
  thread_rng() = Rng(3);
  EXPECT_EQ(sample_walks(
                LatticeKind::Cubic, Dimerize{}, 10, 20, 3.8, false, thread_rng(),
                [](Structure &&s) { return std::move(s); }, 7),
            expected);
}

} // namespace
} // namespace vexa
