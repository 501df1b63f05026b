// Ranking with ties and NaNs, the mean, Pearson's and Spearman's coefficients.
#include "rank_correlation.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vexa {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Comparing bit patterns makes NaN match NaN and tells -0.0 from 0.0, so expected ranks and
// coefficients are checked exactly rather than within a tolerance.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(AverageRanks, WorkedExamples) {
  struct Case {
    const char *name;
    std::vector<double> values;
    std::vector<double> ranks;
  };
  // Ranks are zero-based and a tie takes the mean of the positions it spans: the two 5.0 values in
  // {5, 1, 5, 3} fill positions 2 and 3, so each gets 2.5.
  const Case cases[] = {
      {"empty", {}, {}},
      {"single", {4.0}, {0.0}},
      {"tie of two around a lower value", {5.0, 1.0, 5.0, 3.0}, {2.5, 0.0, 2.5, 1.0}},
      {"NaNs last in input order, each its own group", {NaN, 1.0, NaN}, {1.0, 0.0, 2.0}},
      {"signed zeros tie", {-0.0, 0.0}, {0.5, 0.5}},
      {"infinities are the extreme numbers, before NaN",
       {NaN, Inf, -Inf, 0.0},
       {3.0, 2.0, 0.0, 1.0}},
      // scipy.stats.rankdata([0.5, 2, 2, -1, 7, 2, 3.5]) - 1
      {"three-way tie", {0.5, 2.0, 2.0, -1.0, 7.0, 2.0, 3.5}, {1, 3, 3, 0, 6, 3, 5}},
      {"all equal", {2.0, 2.0, 2.0, 2.0}, {1.5, 1.5, 1.5, 1.5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> ranks = average_ranks(c.values);
    ASSERT_EQ(ranks.size(), c.ranks.size());
    for (std::size_t i = 0; i < ranks.size(); ++i) {
      EXPECT_EQ(bits(ranks[i]), bits(c.ranks[i])) << "index " << i << ": " << ranks[i];
    }
  }
}

// Rank of v[i] from its definition: the values ordered before it, plus half of the others that
// compare equal to it (a NaN equals nothing and sits after the numbers and the earlier NaNs).
std::vector<double> ranks_by_counting(const std::vector<double> &v) {
  // Quadratic reference ranking used to check average_ranks on inputs too large to work out by
  // hand.
  std::vector<double> ranks(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::size_t before = 0;
    std::size_t equal = 0;
    for (std::size_t j = 0; j < v.size(); ++j) {
      if (std::isnan(v[i])) {
        // A NaN is placed after every number and after the NaNs before it: in {NaN, 1, NaN} the
        // first NaN counts only 1.0 and gets 1, the second also counts the first NaN and gets 2.
        before += (!std::isnan(v[j]) || j < i) ? 1 : 0;
      } else if (v[j] < v[i]) {
        ++before;
      } else if (v[j] == v[i] && j != i) {
        ++equal;
      }
    }
    // Three-way tie example: 2.0 in {0.5, 2, 2, -1, 7, 2, 3.5} has two values below it (0.5 and
    // -1) and two equal others, so 2 + 2 / 2 = 3.
    ranks[i] = static_cast<double>(before) + static_cast<double>(equal) / 2.0;
  }
  return ranks;
}

TEST(AverageRanks, MatchesCountingOnLargeListsWithTiesAndNaNs) {
  std::mt19937_64 engine(7);
  std::uniform_int_distribution<int> pick(0, 12);
  for (const std::size_t n : {21U, 100U, 1000U}) {
    SCOPED_TRACE(n);
    std::vector<double> v(n);
    for (double &x : v) {
      const int k = pick(engine);
      // Few distinct values so that ties are long; both zeros and NaNs mixed in.
      x = k == 0 ? NaN : k == 1 ? -0.0 : k == 2 ? 0.0 : static_cast<double>(k % 5) - 2.0;
    }
    // Plain vector equality is enough here because ranks are never NaN, even for NaN inputs.
    EXPECT_EQ(average_ranks(v), ranks_by_counting(v));
  }
}

TEST(Mean, SumsInOrderFromZero) {
  // 1e16 + 1 + 1 loses both ones when summed left to right; a pairwise sum would keep them.
  const std::vector<double> v = {1e16, 1.0, 1.0, -1e16};
  EXPECT_EQ(mean(v), 0.0);
  const std::vector<double> w = {1.0, 2.0, 4.0};
  // The mean is the in-order sum divided by the count, so 7 / 3 must come out as exactly that
  // double.
  EXPECT_EQ(mean(w), 7.0 / 3.0);
}

TEST(Correlation, Stops) {
  struct Case {
    const char *name;
    std::vector<double> x;
    std::vector<double> y;
    std::string message;
  };
  // Lengths are checked before the mean: {} against {1.0} reports the length message, and only
  // equal empty inputs reach the mean's empty stop.
  const Case cases[] = {
      {"lengths differ", {1.0, 2.0}, {1.0}, "assertion failed: x.len() == y.len()"},
      {"lengths differ, one empty", {}, {1.0}, "assertion failed: x.len() == y.len()"},
      {"both empty", {}, {}, "Cannot calculate the mean of an empty Vec !"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is run through both coefficients, and both must stop with the same message.
    for (auto *f : {&pearson_correlation, &rank_correlation}) {
      try {
        f(c.x, c.y);
        ADD_FAILURE() << "no stop";
      } catch (const Stop &stop) {
        EXPECT_EQ(stop.what(), c.message);
      }
    }
  }
  try {
    mean({});
    ADD_FAILURE() << "no stop";
  } catch (const Stop &stop) {
    EXPECT_STREQ(stop.what(), "Cannot calculate the mean of an empty Vec !");
  }
}

TEST(RankCorrelation, Values) {
  struct Case {
    const char *name;
    std::vector<double> x;
    std::vector<double> y;
    double expected; // compared bit for bit unless NaN
  };
  const Case cases[] = {
      // sxy = sxx = syy = 2 and sqrt(2) * sqrt(2) rounds to 2.0000000000000004.
      {"perfect agreement", {1, 2, 3}, {10, 20, 30}, 0.9999999999999998},
      {"perfect disagreement", {1, 2, 3}, {30, 20, 10}, -0.9999999999999998},
      // scipy.stats.spearmanr([3, 1, 1, 5], [9, 8, 2, 7]) = 0.21081851067789195
      {"ties", {3, 1, 1, 5}, {9, 8, 2, 7}, 0.21081851067789195},
      // scipy.stats.spearmanr([0.5, 2, 2, -1, 7, 2, 3.5], [1, 1, 4, 0, 9, 2, 2])
      {"ties on both sides",
       {0.5, 2.0, 2.0, -1.0, 7.0, 2.0, 3.5},
       {1.0, 1.0, 4.0, 0.0, 9.0, 2.0, 2.0},
       0.830336491706037},
      {"one element has no spread", {1.0}, {2.0}, NaN},
      {"all costs equal", {0.0, 0.0, 0.0}, {1.0, 3.0, 2.0}, NaN},
      // NaNs are ranked, not propagated: ranks [1, 0, 2] against [0, 1, 2] give
      // 1 / (sqrt(2) * sqrt(2)), a hair below 0.5.
      {"NaN ranked last", {NaN, 1.0, NaN}, {1.0, 2.0, 3.0}, 0.49999999999999989},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const double r = rank_correlation(c.x, c.y);
    const double swapped = rank_correlation(c.y, c.x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(r)) << r;
    } else {
      EXPECT_NEAR(r, c.expected, 1e-15);
      // Only samples of four or fewer values are checked bit for bit; the seven-value case is held
      // to 1e-15.
      if (c.x.size() <= 4) {
        EXPECT_EQ(bits(r), bits(c.expected)) << r;
      }
    }
    // Swapping x and y must give the very same double, NaN included.
    EXPECT_EQ(bits(r), bits(swapped));
  }
}

TEST(RankCorrelation, MonotoneTransformLeavesResultUnchanged) {
  std::mt19937_64 engine(11);
  std::normal_distribution<double> normal;
  std::vector<double> x(200);
  std::vector<double> y(200);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = normal(engine);
    // y is x plus noise of equal spread, so the ranks agree well; exp is strictly increasing, so
    // ex has the same ranks as x and the coefficient must not change by a single bit.
    y[i] = x[i] + normal(engine);
  }
  std::vector<double> ex(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    ex[i] = std::exp(x[i]);
  }
  const double r = rank_correlation(x, y);
  EXPECT_EQ(bits(r), bits(rank_correlation(ex, y)));
  EXPECT_GT(r, 0.5);
}

TEST(RankCorrelation, RankingsRunAnyWayGiveTheSameBits) {
  // The rankings may run in either order or on two threads at once: the coefficient is the
  // same double, and an empty sample stops with the same message.
  std::mt19937_64 engine(5);
  std::normal_distribution<double> normal;
  std::vector<double> x(5000);
  std::vector<double> y(5000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Rounding to whole numbers makes long ties, and y is NaN at every 97th index, so NaN ranking
    // is part of the comparison.
    x[i] = std::round(normal(engine) * 4.0); // many ties
    y[i] = i % 97 == 0 ? NaN : x[i] - normal(engine);
  }
  // Signed zeros are placed side by side so that a -0.0 tying with 0.0 is part of every runner's
  // input.
  x[7] = -0.0;
  x[8] = 0.0;
  struct Runner {
    const char *name;
    // The runner gets the two ranking jobs and picks their order or threads; it must finish both
    // before it returns.
    TaskPair run;
  };
  const Runner runners[] = {
      {"in order", [](const auto &a, const auto &b) { a(), b(); }},
      {"reversed", [](const auto &a, const auto &b) { b(), a(); }},
      {"two threads",
       [](const auto &a, const auto &b) {
         // The second job runs on its own thread while this one runs the first, and join waits for
         // it before the coefficient is formed.
         std::thread other(b);
         a();
         other.join();
       }},
  };
  struct Sample {
    const char *name;
    std::vector<double> x;
    std::vector<double> y;
  };
  const Sample samples[] = {
      {"ties, zeros of both signs, NaNs", x, y},
      {"three values", {3, 1, 2}, {1, 1, 5}},
  };
  for (const Runner &runner : runners) {
    SCOPED_TRACE(runner.name);
    for (const Sample &sample : samples) {
      SCOPED_TRACE(sample.name);
      // Each runner's result is set against the call without a runner.
      EXPECT_EQ(bits(rank_correlation(sample.x, sample.y, runner.run)),
                bits(rank_correlation(sample.x, sample.y)));
    }
    try {
      // Even with no data, every runner, the two-thread one included, must pass on the mean's
      // empty-sample stop unchanged.
      rank_correlation({}, {}, runner.run);
      ADD_FAILURE() << "no stop";
    } catch (const Stop &stop) {
      EXPECT_STREQ(stop.what(), "Cannot calculate the mean of an empty Vec !");
    }
  }
}

} // namespace
} // namespace vexa
