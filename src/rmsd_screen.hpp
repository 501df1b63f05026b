// The RMSD screen of the exhaustive search: walks whose certified RMSD bound cannot beat the best
// so far are passed over, all others get the exact ground_truth_rmsd, which alone decides.
#pragma once

#include "best_walk.hpp"
#include "rmsd.hpp"
#include "rmsd_bound.hpp"
#include "walk_search.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vexa {

// RMSD to the ground truth. Along the search it accumulates, per model, the cross-covariance of
// the lattice points with the centred model and the sums that give the walk's spread; a walk is
// passed over when, for every model, a certified lower bound of its squared deviation exceeds
// the best RMSD's by a margin far above the rounding of either computation (relative 1e-9 of
// the squared coordinates as given, so that far-off models cannot tip a near tie). All other
// walks get the exact ground_truth_rmsd, which alone decides the winner.
class RmsdScreen {
public:
  // The bound assumes every model has one point per walk point.
  static bool applies(const PreparedGroundTruth &truth, std::uint64_t n) {
    return n > 0 && truth.model_count > 0 && truth.model_length == n &&
           truth.points.size() == truth.model_count * n;
  }

  RmsdScreen(const PreparedGroundTruth &truth, std::uint64_t n, const WalkSearch &search,
             double scale, BestWalk &best);

  void place(std::size_t m, LatticePoint p) {
    Sums &sums = sums_[m];
    sums = m == 0 ? Sums{} : sums_[m - 1];
    sums.x += p.x;
    sums.y += p.y;
    sums.z += p.z;
    sums.squares += std::int64_t{p.x} * p.x + std::int64_t{p.y} * p.y + std::int64_t{p.z} * p.z;
    const double x = p.x;
    const double y = p.y;
    const double z = p.z;
    std::array<double, 9> *h = &covariance_[m * models_];
    const Vec3 *b = &centred_[m * models_];
    for (std::size_t k = 0; k < models_; ++k) {
      std::array<double, 9> &c = h[k];
      if (m > 0) {
        c = covariance_[(m - 1) * models_ + k];
      } else {
        c.fill(0.0);
      }
      c[0] += x * b[k].x;
      c[1] += x * b[k].y;
      c[2] += x * b[k].z;
      c[3] += y * b[k].x;
      c[4] += y * b[k].y;
      c[5] += y * b[k].z;
      c[6] += z * b[k].x;
      c[7] += z * b[k].y;
      c[8] += z * b[k].z;
    }
  }

  void leaf() {
    if (best_.found && passed_over()) {
      return;
    }
    to_structure(search_.path(), scale_, structure_);
    if (best_.offer(ground_truth_rmsd(truth_, structure_), search_.path())) {
      target_ = best_.value * best_.value * static_cast<double>(n_);
    }
  }

private:
  bool passed_over() {
    const Sums &sums = sums_[n_ - 1];
    const auto count = static_cast<std::int64_t>(n_);
    // n * sum |x|^2 - |sum x|^2 is exact in integers; the spread of the centred walk is that
    // times s^2 / n.
    const std::int64_t spread =
        count * sums.squares - (sums.x * sums.x + sums.y * sums.y + sums.z * sums.z);
    const double ga = scale_ * scale_ * static_cast<double>(spread) / static_cast<double>(n_);
    const std::array<double, 9> *h = &covariance_[(n_ - 1) * models_];
    for (std::size_t k = 0; k < models_; ++k) {
      std::array<double, 9> c = h[k];
      for (double &v : c) {
        v *= scale_;
      }
      if (!deviation_exceeds(ga, model_spread_[k], c, target_ + margin_[k])) {
        return false;
      }
    }
    return true;
  }

  struct Sums {
    std::int64_t x = 0, y = 0, z = 0, squares = 0;
  };

  const PreparedGroundTruth &truth_;
  std::size_t n_;
  std::size_t models_;
  double scale_;
  const WalkSearch &search_;
  BestWalk &best_;
  std::vector<Vec3> centred_;                     // point i of model k at i * models + k
  std::vector<double> model_spread_;              // sum of |b|^2 per centred model
  std::vector<double> margin_;                    // per model, in units of n * RMSD^2
  std::vector<std::array<double, 9>> covariance_; // per depth, per model
  std::vector<Sums> sums_;                        // per depth
  Structure structure_;
  double target_ = std::numeric_limits<double>::infinity();
};

} // namespace vexa
