// Lattice fitting bounds: the prefix sums of a walk against chains of model points with a
// certified bound on every completion, and a greedy chain-growth fit.
#pragma once

#include "lattice.hpp"
#include "rmsd_bound.hpp"
#include "walk.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexa {

// Chains of model points (models of one length, point i of model k at k * length + i) and, per
// depth of a depth-first walk search, the sums that bound the squared deviation of the walk's
// first points, under their own superposition, against each model's first points. tail[k][r]
// is a lower bound of the squared deviation any walk of r points can reach against the last r
// points of model k (0 when unknown), so that bound(m, k) holds for every walk extending the
// first m + 1 points.
class FitBound {
public:
  FitBound(std::span<const Vec3> models, std::size_t model_count, double scale);

  std::size_t length() const { return length_; }
  std::size_t model_count() const { return models_; }
  // Lower bound for model k of the squared deviation of the last r points, r < length().
  double &tail(std::size_t k, std::size_t r) { return tail_[k * length_ + r]; }
  double tail(std::size_t k, std::size_t r) const { return tail_[k * length_ + r]; }

  // Point m of the walk; points 0 to m - 1 are those of the last calls at lower depths.
  void place(std::size_t m, LatticePoint p);

  // Lower bound, for model k, of the squared deviation of every walk of length() points that
  // starts with the placed points 0..m; the first point alone or the whole walk included.
  // Stops refining once the bound exceeds `enough` (infinity: refines fully).
  double bound(std::size_t m, std::size_t k, double enough) const;

  // The walk's sums over points 0..m: integer coordinates, exact.
  struct Sums {
    std::int64_t x = 0, y = 0, z = 0, squares = 0;
  };

  // Adds point p as point m to sums and to the uncentred cross-covariances (one per model).
  void extend(std::size_t m, LatticePoint p, Sums &sums, std::array<double, 9> *covariance) const;

  // The squared deviation of points 0..m with these sums against model k's first points,
  // bounded from below.
  double prefix_bound(std::size_t m, std::size_t k, const Sums &sums,
                      const std::array<double, 9> &covariance, double enough) const;

private:
  std::size_t length_;
  std::size_t models_;
  double scale_;
  std::vector<Vec3> centred_;                     // point i of model k at i * models + k
  std::vector<Vec3> model_sums_;                  // per depth and model: sum of points 0..m
  std::vector<double> model_spread_;              // per depth and model, about own centroid
  std::vector<double> tail_;                      // tail(k, r) at k * length + r
  std::vector<Sums> sums_;                        // per depth
  std::vector<std::array<double, 9>> covariance_; // per depth and model, uncentred
};

// A walk from the origin found by chain growth: residue by residue, every extension of the
// `width` best partial walks, ranked by the least over the models of the prefix's own squared
// deviation. Empty when every partial walk got stuck. A seed for a bound, never an answer.
Walk greedy_fit(const Lattice &lattice, const FitBound &fit, std::size_t width);

} // namespace vexa
