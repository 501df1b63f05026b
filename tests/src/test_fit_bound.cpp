// Lattice fitting bounds against brute force: the deviation bound never exceeds the Kabsch
// superposition's and meets it where the quartic's top root is simple; the bound of a prefix
// never exceeds the deviation of any walk that extends it (every walk enumerated, every
// prefix); the tail bounds are the exact optima over all walks; the chain-growth fit is a walk.
#include "../walks/walk_checks.hpp"
#include "fit_bound.hpp"
#include "fitting_chains.hpp"
#include "kabsch_reference.hpp"
#include "rmsd_screen.hpp"

#include "enumeration.hpp"
#include "rmsd.hpp"

#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vexa {
namespace {

using testing_support::kind_name;
using namespace testing_support;

// n * RMSD^2 after the optimal proper superposition, from Eigen's SVD.
double squared_deviation(const Structure &a, const Structure &b) {
  const double rmsd = kabsch_rmsd_reference(a, b);
  return static_cast<double>(a.size()) * rmsd * rmsd;
}

// The inputs of the bound for two point sets, each centred on its own centroid.
struct Moments {
  double ga = 0.0;
  double gb = 0.0;
  std::array<double, 9> h{};
};

Moments moments(const Structure &a, const Structure &b) {
  Vec3 ca;
  Vec3 cb;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ca = {ca.x + a[i].x, ca.y + a[i].y, ca.z + a[i].z};
    cb = {cb.x + b[i].x, cb.y + b[i].y, cb.z + b[i].z};
  }
  const double n = static_cast<double>(a.size());
  ca = {ca.x / n, ca.y / n, ca.z / n};
  cb = {cb.x / n, cb.y / n, cb.z / n};
  Moments out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double p[3] = {a[i].x - ca.x, a[i].y - ca.y, a[i].z - ca.z};
    const double q[3] = {b[i].x - cb.x, b[i].y - cb.y, b[i].z - cb.z};
    for (int r = 0; r < 3; ++r) {
      out.ga += p[r] * p[r];
      out.gb += q[r] * q[r];
      for (int c = 0; c < 3; ++c) {
        out.h[static_cast<std::size_t>(r * 3 + c)] += p[r] * q[c];
      }
    }
  }
  return out;
}

Structure mirrored(Structure s) {
  for (Vec3 &p : s) {
    p.z = -p.z;
  }
  return s;
}

Structure rotated_and_moved(Structure s) {
  // A rotation by 0.7 rad about z, then by 1.1 rad about x, then a shift.
  const double c1 = std::cos(0.7), s1 = std::sin(0.7), c2 = std::cos(1.1), s2 = std::sin(1.1);
  for (Vec3 &p : s) {
    const Vec3 q{c1 * p.x - s1 * p.y, s1 * p.x + c1 * p.y, p.z};
    p = {q.x + 5.0, c2 * q.y - s2 * q.z - 3.0, s2 * q.y + c2 * q.z + 1.0};
  }
  return s;
}

TEST(LeastDeviationBound, NeverAboveTheSuperpositionAndTightWhereTheRootIsSimple) {
  const Structure helix = window(UBIQUITIN_23_34, 0, 12);
  const Structure line = {{0, 0, 0}, {3.8, 0, 0}, {7.6, 0, 0}, {11.4, 0, 0}};
  const Structure bent_line = {{0, 0, 0}, {3.8, 0, 0}, {7.6, 0.1, 0}, {11.4, 0, 0.2}};
  const Structure square = {{0, 0, 0}, {3.8, 0, 0}, {3.8, 3.8, 0}, {0, 3.8, 0}};
  const Structure kite = {{0, 0, 0}, {3.0, 1.0, 0}, {4.8, 3.8, 0}, {-1, 2.8, 0}};
  struct Case {
    std::string name;
    Structure a, b;
    bool tight; // the largest root of the quartic is simple
  };
  const Case cases[] = {
      {"protein window against a random chain", helix, random_chain(12, 1), true},
      {"two random chains", random_chain(9, 2), random_chain(9, 3), true},
      {"superposable copies", helix, rotated_and_moved(helix), false},
      {"mirror image (no proper rotation matches)", helix, mirrored(helix), true},
      {"two points", window(helix, 0, 2), window(helix, 5, 2), false},
      {"collinear against bent", line, bent_line, false},
      {"planar against planar", square, kite, false},
      {"planar against a chain", square, random_chain(4, 4), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Moments m = moments(c.a, c.b);
    const double exact = squared_deviation(c.a, c.b);
    const double bound = least_deviation_bound(m.ga, m.gb, m.h);
    // Newton stops trusting its iterates about 1e-6 from the root, relative.
    const double rounding = 1e-9 * (m.ga + m.gb);
    const double refinement = 1e-6 * (m.ga + m.gb);
    EXPECT_LE(bound, exact + rounding);
    if (c.tight) {
      EXPECT_GE(bound, exact - refinement);
    }
    // A refinement that stops early still bounds the gain from above.
    const double gain = 0.5 * ((m.ga + m.gb) - exact);
    for (const double enough : {gain * 1.5, gain * 1.01, gain}) {
      const double lambda = superposition_gain_bound(m.ga, m.gb, m.h, enough);
      EXPECT_GE(lambda, gain - rounding) << "enough " << enough;
    }
  }
}

TEST(LeastDeviationBound, NaNInputGivesNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::array<double, 9> h{};
  h[4] = nan;
  EXPECT_TRUE(std::isnan(least_deviation_bound(1.0, 1.0, h)));
  EXPECT_TRUE(std::isnan(least_deviation_bound(nan, 1.0, std::array<double, 9>{})));
}

// Every walk of n points with the given models: at every depth m and for every model, the
// bound of the prefix (with the tails filled) is at most the walk's own squared deviation from
// the model.
struct WalkCase {
  LatticeKind kind;
  std::size_t n;
  GroundTruth models;
  std::string name;
};

std::vector<WalkCase> walk_cases() {
  return {
      {LatticeKind::Cubic, 7, {window(UBIQUITIN_1_14, 0, 7)}, "1D3Z 1-7"},
      {LatticeKind::Cubic,
       6,
       {window(UBIQUITIN_23_34, 3, 6), window(UBIQUITIN_1_14_MODEL_3, 3, 6)},
       "1D3Z two windows as models"},
      {LatticeKind::Tetrahedral, 9, {window(UBIQUITIN_1_14, 2, 9)}, "1D3Z 3-11"},
      {LatticeKind::Tetrahedral, 8, {random_chain(8, 7), random_chain(8, 8)}, "random chains"},
      {LatticeKind::Fcc, 5, {window(UBIQUITIN_23_34, 0, 5)}, "1D3Z 23-27"},
      {LatticeKind::Fcc, 5, {random_chain(5, 9)}, "random chain"},
      {LatticeKind::Bcc, 6, {window(UBIQUITIN_1_14, 5, 6), random_chain(6, 10)}, "mixed"},
  };
}

TEST(FitBound, PrefixBoundNeverExceedsACompletion) {
  for (const WalkCase &c : walk_cases()) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + c.name);
    const Lattice lattice = make_lattice(c.kind);
    const double scale = coordinate_scale(lattice, 3.8);
    const PreparedGroundTruth truth = prepare_ground_truth(c.models);
    FitBound fit(truth.points, truth.model_count, scale);
    InterruptPoll never;
    fill_tails(lattice, truth, scale, fit, never);
    WalkEnumerator walks(lattice, c.n);
    std::size_t failures = 0;
    while (const Walk *walk = walks.next()) {
      const Structure s = to_structure(*walk, scale);
      for (std::size_t m = 0; m < c.n; ++m) {
        fit.place(m, (*walk)[m]);
      }
      for (std::size_t k = 0; k < c.models.size(); ++k) {
        const double exact = squared_deviation(s, c.models[k]);
        for (std::size_t m = 0; m < c.n; ++m) {
          const double bound = fit.bound(m, k, std::numeric_limits<double>::infinity());
          if (!(bound <= exact + 1e-9 * exact + 1e-9) && failures++ < 3) {
            ADD_FAILURE() << "model " << k << " depth " << m << ": bound " << bound
                          << " above the walk's " << exact;
          }
        }
      }
    }
    EXPECT_EQ(failures, 0U);
  }
}

TEST(FitBound, TailsAreTheOptimaOverAllWalks) {
  for (const WalkCase &c : walk_cases()) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + c.name);
    const Lattice lattice = make_lattice(c.kind);
    const double scale = coordinate_scale(lattice, 3.8);
    const PreparedGroundTruth truth = prepare_ground_truth(c.models);
    FitBound fit(truth.points, truth.model_count, scale);
    InterruptPoll never;
    fill_tails(lattice, truth, scale, fit, never);
    for (std::size_t k = 0; k < c.models.size(); ++k) {
      for (std::size_t r = 2; r < c.n; ++r) {
        SCOPED_TRACE("model " + std::to_string(k) + " tail " + std::to_string(r));
        const Structure tail = window(c.models[k], c.n - r, r);
        // Walks from the origin, and on the tetrahedral lattice their negations, which start
        // on the odd sublattice.
        double least = std::numeric_limits<double>::infinity();
        WalkEnumerator walks(lattice, r);
        while (const Walk *walk = walks.next()) {
          Structure s = to_structure(*walk, scale);
          least = std::min(least, squared_deviation(s, tail));
          if (c.kind == LatticeKind::Tetrahedral) {
            for (Vec3 &p : s) {
              p = {-p.x, -p.y, -p.z};
            }
            least = std::min(least, squared_deviation(s, tail));
          }
        }
        EXPECT_LE(fit.tail(k, r), least + 1e-9 * least + 1e-9);
        // Where the quartic's top root is nearly double (planar tails) the bound stops about
        // 1e-6 of the spread short of it.
        EXPECT_GE(fit.tail(k, r), least - 1e-4 * least - 1e-3);
      }
    }
  }
}

TEST(GreedyFit, GrowsAWalkAndFitsALatticeChainExactly) {
  for (LatticeKind kind :
       {LatticeKind::Tetrahedral, LatticeKind::Fcc, LatticeKind::Bcc, LatticeKind::Cubic}) {
    SCOPED_TRACE(kind_name(kind));
    const Lattice lattice = make_lattice(kind);
    const double scale = coordinate_scale(lattice, 3.8);
    // A model on the lattice: some self-avoiding random walk, moved and rotated.
    Walk on_lattice;
    for (Rng rng(5);;) {
      on_lattice = random_walk(lattice, 12, rng);
      if (is_self_avoiding(on_lattice)) {
        break;
      }
    }
    const GroundTruth models = {rotated_and_moved(to_structure(on_lattice, scale)),
                                window(UBIQUITIN_1_14, 0, 12)};
    const PreparedGroundTruth truth = prepare_ground_truth(models);
    FitBound fit(truth.points, truth.model_count, scale);
    const Walk walk = greedy_fit(lattice, fit, 64);
    EXPECT_TRUE(testing_support::is_self_avoiding_walk(lattice, walk, 12));
    EXPECT_LT(ground_truth_rmsd(truth, to_structure(walk, scale)), 1e-6);
  }
}

// The long tails are searched on several threads that cut against each other's least: each is a
// minimum, so every thread count gives the very same doubles. The chain-growth seeds are grown
// one per thread, each as on one thread.
TEST(FitBound, TailsAndSeedsDoNotDependOnThreads) {
  struct Case {
    LatticeKind kind;
    GroundTruth models;
    const char *name;
  };
  const Case cases[] = {
      {LatticeKind::Tetrahedral, {random_chain(15, 11)}, "random chain"},
      {LatticeKind::Fcc, {UBIQUITIN_1_14}, "1D3Z 1-14"},
      {LatticeKind::Bcc, {UBIQUITIN_1_14, window(UBIQUITIN_1_14_MODEL_3, 0, 14)}, "two models"},
      {LatticeKind::Cubic, {UBIQUITIN_1_14}, "1D3Z 1-14"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + c.name);
    const Lattice lattice = make_lattice(c.kind);
    const double scale = coordinate_scale(lattice, 3.8);
    const PreparedGroundTruth truth = prepare_ground_truth(c.models);
    const std::size_t n = c.models.front().size();
    const auto tails = [&](unsigned threads) {
      FitBound fit(truth.points, truth.model_count, scale);
      InterruptPoll never;
      fill_tails(lattice, truth, scale, fit, never, threads);
      const RmsdScreenSetup setup = prepare_rmsd_screen(
          truth, lattice, n, WalkSearch(lattice, n).radius(), scale, never, threads);
      std::vector<std::uint64_t> bits = {std::bit_cast<std::uint64_t>(setup.seed)};
      for (const double t : setup.threshold) {
        bits.push_back(std::bit_cast<std::uint64_t>(t));
      }
      for (std::size_t k = 0; k < truth.model_count; ++k) {
        for (std::size_t r = 2; r < n; ++r) {
          bits.push_back(std::bit_cast<std::uint64_t>(fit.tail(k, r)));
          EXPECT_EQ(std::bit_cast<std::uint64_t>(setup.fit.tail(k, r)), bits.back());
        }
      }
      return bits;
    };
    const std::vector<std::uint64_t> one = tails(1);
    EXPECT_EQ(tails(2), one);
    EXPECT_EQ(tails(7), one);
  }
}

} // namespace
} // namespace vexa
