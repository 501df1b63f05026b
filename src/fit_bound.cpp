/*
 * Precomputes, for a set of equal-length models, the centred points, their running sums and the
 * spread of every prefix about its own centroid. It then keeps, per depth of a walk, exact integer
 * sums and per-model uncentred cross-covariances. place() builds depth m from depth m - 1, so a
 * depth-first search must place points in depth order and can overwrite deeper levels on
 * backtracking. prefix_bound turns one depth's sums into a lower bound on the squared deviation,
 * and bound adds the stored tail for the points still to come. greedy_fit reuses extend and
 * prefix_bound on its own beam buffers rather than the member per-depth state.
 */
#include "fit_bound.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

namespace vexa {

// length_ is an integer quotient, so trailing points that do not fill a whole model are ignored,
// and zero models give length 0. The later initialisers read length_ and models_, which works
// because both are declared before the vectors.
FitBound::FitBound(std::span<const Vec3> models, std::size_t model_count, double scale)
    : length_(model_count == 0 ? 0 : models.size() / model_count), models_(model_count),
      scale_(scale), centred_(length_ * models_), model_sums_(length_ * models_),
      model_spread_(length_ * models_, 0.0), tail_(length_ * models_, 0.0), sums_(length_),
      covariance_(length_ * models_) {
  for (std::size_t k = 0; k < models_; ++k) {
    const Vec3 *model = &models[k * length_];
    // Centred on the whole model, so that the prefix sums cancel little.
    Vec3 centre;
    // Sums the raw points for the whole-model centroid; with length 0 nothing runs and no division
    // result is used.
    for (std::size_t i = 0; i < length_; ++i) {
      centre.x += model[i].x;
      centre.y += model[i].y;
      centre.z += model[i].z;
    }
    const auto count = static_cast<double>(length_);
    centre = {centre.x / count, centre.y / count, centre.z / count};
    Vec3 sum;
    for (std::size_t i = 0; i < length_; ++i) {
      const Vec3 b{model[i].x - centre.x, model[i].y - centre.y, model[i].z - centre.z};
      // Interleaved by point index: all models' point i are contiguous, which lets extend read
      // them as b[k] from one base.
      centred_[i * models_ + k] = b;
      sum = {sum.x + b.x, sum.y + b.y, sum.z + b.z};
      model_sums_[i * models_ + k] = sum;
      // The spread of points 0..i about their own centroid, summed directly.
      const double c = static_cast<double>(i + 1);
      const Vec3 mean{sum.x / c, sum.y / c, sum.z / c};
      double spread = 0.0;
      // Recomputes each prefix's spread from scratch, so the constructor costs about length² / 2
      // point visits per model; for example, length 100 with 4 models is roughly 20,000 visits.
      for (std::size_t j = 0; j <= i; ++j) {
        const Vec3 &q = centred_[j * models_ + k];
        const double dx = q.x - mean.x;
        const double dy = q.y - mean.y;
        const double dz = q.z - mean.z;
        spread += dx * dx + dy * dy + dz * dz;
      }
      model_spread_[i * models_ + k] = spread;
    }
  }
}

void FitBound::extend(std::size_t m, LatticePoint p, Sums &sums,
                      std::array<double, 9> *covariance) const {
  sums.x += p.x;
  sums.y += p.y;
  sums.z += p.z;
  // The squared norms are taken in 64 bits, so squares and the coordinate sums stay exact
  // integers.
  sums.squares += std::int64_t{p.x} * p.x + std::int64_t{p.y} * p.y + std::int64_t{p.z} * p.z;
  const double x = p.x;
  const double y = p.y;
  const double z = p.z;
  const Vec3 *b = &centred_[m * models_];
  for (std::size_t k = 0; k < models_; ++k) {
    // Row-major 3×3 matrix: c[3r + s] accumulates walk axis r times model axis s; for example,
    // c[5] is y times the model's z.
    std::array<double, 9> &c = covariance[k];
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

void FitBound::place(std::size_t m, LatticePoint p) {
  std::array<double, 9> *covariance = &covariance_[m * models_];
  // Depth 0 starts from zero; any other depth copies depth m - 1 first, so placing at m discards
  // whatever was stored at m and deeper.
  if (m == 0) {
    sums_[0] = Sums{};
    std::fill(covariance, covariance + models_, std::array<double, 9>{});
  } else {
    sums_[m] = sums_[m - 1];
    std::copy_n(&covariance_[(m - 1) * models_], models_, covariance);
  }
  extend(m, p, sums_[m], covariance);
}

double FitBound::prefix_bound(std::size_t m, std::size_t k, const Sums &sums,
                              const std::array<double, 9> &covariance, double enough) const {
  const auto count = static_cast<std::int64_t>(m + 1);
  const double c = static_cast<double>(count);
  // c * sum |p|^2 - |sum p|^2 is exact in integers; the walk's spread is that times s^2 / c.
  const std::int64_t spread =
      count * sums.squares - (sums.x * sums.x + sums.y * sums.y + sums.z * sums.z);
  const double ga = scale_ * scale_ * static_cast<double>(spread) / c;
  const double gb = model_spread_[m * models_ + k];
  const Vec3 &b = model_sums_[m * models_ + k];
  const double px = static_cast<double>(sums.x) / c;
  const double py = static_cast<double>(sums.y) / c;
  const double pz = static_cast<double>(sums.z) / c;
  // Centred: sum (p - mean p) b^T = sum p b^T - mean p (sum b)^T.
  const std::array<double, 9> h = {
      scale_ * (covariance[0] - px * b.x), scale_ * (covariance[1] - px * b.y),
      scale_ * (covariance[2] - px * b.z), scale_ * (covariance[3] - py * b.x),
      scale_ * (covariance[4] - py * b.y), scale_ * (covariance[5] - py * b.z),
      scale_ * (covariance[6] - pz * b.x), scale_ * (covariance[7] - pz * b.y),
      scale_ * (covariance[8] - pz * b.z)};
  // The deviation exceeds `enough` once lambda is below this.
  const double enough_gain = 0.5 * ((ga + gb) - enough);
  // The deviation is ga + gb − 2λ, so it exceeds `enough` exactly when λ < (ga + gb − enough) / 2,
  // which is the threshold passed on as enough_gain.
  return (ga + gb) - 2.0 * superposition_gain_bound(ga, gb, h, enough_gain);
}

double FitBound::bound(std::size_t m, std::size_t k, double enough) const {
  // r = length − 1 − m is the number of points after m. For example, length 10 and m 3 give r 6,
  // covering points 4 to 9; at the last depth r is 0.
  const double rest = tail_[k * length_ + (length_ - 1 - m)];
  // The prefix's budget is reduced by the tail, so the stopping test applies to the sum actually
  // returned.
  return prefix_bound(m, k, sums_[m], covariance_[m * models_ + k], enough - rest) + rest;
}

Walk greedy_fit(const Lattice &lattice, const FitBound &fit, std::size_t width) {
  const std::size_t n = fit.length();
  const std::size_t models = fit.model_count();
  if (n == 0 || models == 0 || width == 0) {
    return {};
  }
  // The beam, flat: partial walk i of m points at walks[i * m], its sums and its covariances
  // (one per model) at covariance[i * models].
  std::vector<LatticePoint> walks = {LatticePoint{}};
  std::vector<FitBound::Sums> sums(1);
  std::vector<std::array<double, 9>> covariance(models);
  // Every walk starts at the origin, which is placed at depth 0 before the loop; with n 1 the loop
  // never runs and the origin alone is returned.
  fit.extend(0, LatticePoint{}, sums[0], covariance.data());
  // Extensions are only scored; the few kept are extended again, with the same arithmetic.
  struct Child {
    std::size_t parent;
    LatticePoint point;
  };
  std::vector<Child> children;
  std::vector<double> score;
  std::vector<std::size_t> order;
  std::vector<std::array<double, 9>> scratch(models);
  std::vector<LatticePoint> next_walks;
  std::vector<FitBound::Sums> next_sums;
  std::vector<std::array<double, 9>> next_covariance;
  for (std::size_t m = 1; m < n; ++m) {
    children.clear();
    score.clear();
    for (std::size_t i = 0; i < sums.size(); ++i) {
      const LatticePoint *walk = &walks[i * m];
      for (const LatticePoint &q : neighbours(lattice, walk[m - 1])) {
        // Self-avoidance is checked by a linear scan of the parent's m points, so each depth costs
        // about beam size × neighbours × m comparisons.
        if (std::find(walk, walk + m, q) != walk + m) {
          continue;
        }
        // The candidate is extended on copies, leaving the parent's sums and covariances intact
        // for its other neighbours.
        FitBound::Sums grown = sums[i];
        std::copy_n(&covariance[i * models], models, scratch.begin());
        fit.extend(m, q, grown, scratch.data());
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < models; ++k) {
          const double value =
              fit.prefix_bound(m, k, grown, scratch[k], std::numeric_limits<double>::infinity());
          least = std::min(least, value); // a NaN ranks last
        }
        children.push_back({i, q});
        score.push_back(least);
      }
    }
    if (children.empty()) {
      return {};
    }
    order.resize(children.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t kept = std::min(width, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&score](std::size_t a, std::size_t b) {
                        // Equal scores fall back to child index, which follows parent order and
                        // then neighbour order, so the beam is deterministic.
                        return score[a] < score[b] || (score[a] == score[b] && a < b);
                      });
    next_walks.clear();
    next_sums.clear();
    next_covariance.clear();
    for (std::size_t j = 0; j < kept; ++j) {
      const Child &child = children[order[j]];
      const LatticePoint *walk = &walks[child.parent * m];
      // Each kept walk is its parent's m points followed by the new point, keeping the flat stride
      // at m + 1 for the next depth.
      next_walks.insert(next_walks.end(), walk, walk + m);
      next_walks.push_back(child.point);
      next_sums.push_back(sums[child.parent]);
      const auto parent = covariance.begin() + static_cast<std::ptrdiff_t>(child.parent * models);
      next_covariance.insert(next_covariance.end(), parent,
                             parent + static_cast<std::ptrdiff_t>(models));
      fit.extend(m, child.point, next_sums.back(), &next_covariance[j * models]);
    }
    // Swapping instead of assigning keeps both sets of buffers' capacity for the next depth.
    walks.swap(next_walks);
    sums.swap(next_sums);
    covariance.swap(next_covariance);
  }
  // After the last depth every walk has n points, and the first one is the best-ranked survivor.
  return Walk(walks.begin(), walks.begin() + static_cast<std::ptrdiff_t>(n));
}

} // namespace vexa
