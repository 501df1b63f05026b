// RMSD against many models with the models split over threads: the same double as on one
// thread, ties, NaN models and a zero included, and the same failure.
#include "rmsd.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vexa {
namespace {

Structure random_structure(std::mt19937_64 &engine, std::size_t n) {
  std::normal_distribution<double> normal(0.0, 4.0);
  Structure s(n);
  for (Vec3 &p : s) {
    p = {normal(engine), normal(engine), normal(engine)};
  }
  return s;
}

TEST(ParallelRmsd, SplitModelsGiveTheSameValue) {
  constexpr std::size_t n = 100;
  constexpr std::size_t k = 700; // 70,000 points: above the threshold
  static_assert(n * k >= RMSD_PARALLEL_POINTS);
  std::mt19937_64 engine(11);
  const Structure structure = random_structure(engine, n);
  GroundTruth models;
  for (std::size_t i = 0; i < k; ++i) {
    models.push_back(random_structure(engine, n));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    std::vector<std::size_t> copies; // models replaced by the structure itself (RMSD 0)
    std::vector<std::size_t> nans;   // models with a NaN coordinate
    std::vector<std::size_t> ties;   // models replaced by model 600 (the same value)
  };
  const Case cases[] = {
      {"random models", {}, {}, {}},
      {"exact copy near the end", {650}, {}, {}},
      {"copies in two groups: the earlier wins", {10, 690}, {}, {}},
      {"NaN models everywhere but one group", {}, {0, 1, 2, 3, 350, 351, 699}, {}},
      {"ties across groups", {}, {}, {5, 349, 350, 698}},
      {"every model NaN", {}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GroundTruth gt = models;
    for (const std::size_t i : c.ties) {
      gt[i] = gt[600];
    }
    for (const std::size_t i : c.copies) {
      gt[i] = structure;
    }
    for (const std::size_t i : c.nans) {
      gt[i][7].y = nan;
    }
    if (std::string(c.name) == "every model NaN") {
      for (Structure &m : gt) {
        m[3].x = nan;
      }
    }
    const PreparedGroundTruth prepared = prepare_ground_truth(gt);
    const double one = ground_truth_rmsd(prepared, structure);
    for (const unsigned threads : {1U, 2U, 7U}) {
      const double split = ground_truth_rmsd(prepared, structure, threads);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(split), std::bit_cast<std::uint64_t>(one))
          << "threads " << threads << ": " << split << " against " << one;
    }
    if (!c.copies.empty()) {
      EXPECT_LT(one, 1e-12); // the structure itself, up to rounding
    }
  }
}

TEST(ParallelRmsd, LengthMismatchStopsTheSame) {
  std::mt19937_64 engine(12);
  GroundTruth gt;
  for (int i = 0; i < 1000; ++i) {
    gt.push_back(random_structure(engine, 80));
  }
  const PreparedGroundTruth prepared = prepare_ground_truth(gt);
  const Structure short_structure = random_structure(engine, 79);
  for (const unsigned threads : {1U, 2U, 7U}) {
    try {
      ground_truth_rmsd(prepared, short_structure, threads);
      ADD_FAILURE() << "no failure with " << threads << " threads";
    } catch (const Stop &stop) {
      EXPECT_EQ(stop.message(), "assertion `left == right` failed\n  left: 79\n right: 80");
    }
  }
}

} // namespace
} // namespace vexa
