// The RMSD search by branch and bound: subtrees of walks whose certified bound cannot beat the
// best so far are cut, all other walks get the exact ground_truth_rmsd, which alone decides.
#pragma once

#include "best_walk.hpp"
#include "canonical_walks.hpp"
#include "fit_bound.hpp"
#include "interrupt_poll.hpp"
#include "rmsd.hpp"
#include "walk_search.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vexa {

// fit.tail(k, r) for every model k and r = 2 .. n - 1 (n = fit.length(), the models those of
// truth): a lower bound of the squared deviation any walk of r points reaches against the last
// r points of model k, shortest first, each found with the bounds of the shorter ones. Their
// searches tick poll at every point placed.
// The long tails' searches are split over `threads` threads, the calling one polling.
void fill_tails(const Lattice &lattice, const PreparedGroundTruth &truth, double scale,
                FitBound &fit, InterruptPoll &poll, unsigned threads = 1);

inline void fill_tails(const Lattice &lattice, const PreparedGroundTruth &truth, double scale,
                       FitBound &fit) {
  InterruptPoll never;
  fill_tails(lattice, truth, scale, fit, never);
}

// What every search of one minimisation shares: the bounds with their tails filled, the margins,
// and the thresholds the chain-growth fit gives.
struct RmsdScreenSetup {
  FitBound fit;
  std::vector<double> margin;                            // per model, in units of n * RMSD^2
  std::vector<double> threshold;                         // per model: bounds above it cut
  double seed = std::numeric_limits<double>::infinity(); // RMSD of the chain-growth fit
  // Far above the difference rounding makes between the RMSDs of two walks that a rotation maps
  // onto each other, which are equal in exact arithmetic.
  double tolerance = 0.0;
};

// Fills the tails (their searches tick poll at every point placed) and seeds the thresholds;
// radius is the walk search's.
RmsdScreenSetup prepare_rmsd_screen(const PreparedGroundTruth &truth, const Lattice &lattice,
                                    std::uint64_t n, std::int32_t radius, double scale,
                                    InterruptPoll &poll, unsigned threads = 1);

// RMSD to the ground truth. Along the search it keeps, per model, the sums that bound the
// squared deviation of every completion of the current points (their own superposition plus
// the best any walk of the remaining length reaches against the model's last points); a
// subtree is cut, and a walk passed over, when for every model that bound exceeds n times the
// best RMSD squared by a margin far above the rounding of either computation. The bound starts
// from a chain-growth fit. All other walks get the exact ground_truth_rmsd, which alone decides
// the winner, so the result is the walk of the plain search.
//
// With the lattice's proper rotations (orbits), the search meets only canonical walks: a rotated
// walk has the same RMSD up to rounding. Every canonical walk within twice the tolerance of the
// least so far is kept, the thresholds and the value shared with other searches are the least
// plus three times the tolerance, and finish() scores every member of the orbits kept, picking
// by the total order and then the enumeration order.
class RmsdScreen {
public:
  // The bound assumes every model has one point per walk point.
  static bool applies(const PreparedGroundTruth &truth, std::uint64_t n) {
    return n > 0 && truth.model_count > 0 && truth.model_length == n &&
           truth.points.size() == truth.model_count * n;
  }

  // Whether rounding alone can set apart the RMSDs of rotated walks: coordinates small enough
  // that no square overflows (so no NaN or infinity).
  static bool orbits_apply(const PreparedGroundTruth &truth);

  // Bounds the tails by searches of their own first, which tick poll at every point placed.
  RmsdScreen(const PreparedGroundTruth &truth, const Lattice &lattice, std::uint64_t n,
             const WalkSearch &search, double scale, BestWalk &best, InterruptPoll &poll,
             const StepOrbits *orbits = nullptr);

  // A search of its own from a shared setup. With `shared`, the searches of other subtrees
  // cut against the least value any of them found (its total-order key), and this one tells
  // them its own: a walk cut so is worse than a walk found, so it can neither win nor tie.
  RmsdScreen(const PreparedGroundTruth &truth, const RmsdScreenSetup &setup, std::uint64_t n,
             const WalkSearch &search, double scale, BestWalk &best,
             std::atomic<std::uint64_t> *shared = nullptr, const StepOrbits *orbits = nullptr);

  Subtree place(std::size_t m, LatticePoint p) {
    if (shared_ != nullptr) {
      const std::uint64_t key = shared_->load(std::memory_order_relaxed);
      if (key < applied_key_) {
        applied_key_ = key;
        lower_threshold(from_total_order_key(key));
      }
    }
    fit_.place(m, p);
    return m > 0 && cut(m) ? Subtree::Skip : Subtree::Enter;
  }

  void leaf() {
    to_structure(search_.path(), scale_, structure_);
    const double value = ground_truth_rmsd(truth_, structure_);
    if (orbits_ != nullptr) {
      keep(value);
      return;
    }
    if (best_.offer(value, search_.path())) {
      lower_threshold(value);
      if (shared_ != nullptr) {
        publish(best_.key);
      }
    }
  }

  // With orbits: scores the members of the orbits kept into best and forgets them (a search
  // below several prefixes finishes after each). Without: nothing to do.
  void finish();

private:
  struct Kept {
    double value;
    Walk walk;
  };

  void keep(double value);
  bool worth_keeping(double value) const {
    return !(value > least_ + 2.0 * tolerance_); // NaN is kept
  }

  // A NaN threshold or bound never cuts.
  bool cut(std::size_t m) const {
    for (std::size_t k = 0; k < models_; ++k) {
      if (!(fit_.bound(m, k, threshold_[k]) > threshold_[k])) {
        return false;
      }
    }
    return true;
  }

  void lower_threshold(double rmsd);
  void publish(std::uint64_t key);

  const PreparedGroundTruth &truth_;
  std::size_t n_;
  std::size_t models_;
  double scale_;
  const WalkSearch &search_;
  BestWalk &best_;
  FitBound fit_;
  std::vector<double> margin_;    // per model, in units of n * RMSD^2
  std::vector<double> threshold_; // per model: bounds above it cut
  Structure structure_;
  std::atomic<std::uint64_t> *shared_ = nullptr;
  std::uint64_t applied_key_ = ~std::uint64_t{0}; // the shared key last cut against
  const StepOrbits *orbits_ = nullptr;
  double tolerance_ = 0.0;
  double least_ = std::numeric_limits<double>::infinity(); // of the canonical walks met
  std::vector<Kept> kept_;
  std::size_t kept_pruned_ = 0; // size after the last pruning
};

} // namespace vexa
