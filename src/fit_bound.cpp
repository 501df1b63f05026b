#include "fit_bound.hpp"

#include "thread_pool.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

namespace vexa {

FitBound::FitBound(std::span<const Vec3> models, std::size_t model_count, double scale)
    : length_(model_count == 0 ? 0 : models.size() / model_count), models_(model_count),
      scale_(scale), centred_(length_ * models_), model_sums_(length_ * models_),
      model_spread_(length_ * models_, 0.0), tail_(length_ * models_, 0.0), sums_(length_),
      covariance_(length_ * models_) {
  for (std::size_t k = 0; k < models_; ++k) {
    const Vec3 *model = &models[k * length_];
    // Centred on the whole model, so that the prefix sums cancel little.
    Vec3 centre;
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
      centred_[i * models_ + k] = b;
      sum = {sum.x + b.x, sum.y + b.y, sum.z + b.z};
      model_sums_[i * models_ + k] = sum;
      // The spread of points 0..i about their own centroid, summed directly.
      const double c = static_cast<double>(i + 1);
      const Vec3 mean{sum.x / c, sum.y / c, sum.z / c};
      double spread = 0.0;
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
  sums.squares += std::int64_t{p.x} * p.x + std::int64_t{p.y} * p.y + std::int64_t{p.z} * p.z;
  const double x = p.x;
  const double y = p.y;
  const double z = p.z;
  const Vec3 *b = &centred_[m * models_];
  for (std::size_t k = 0; k < models_; ++k) {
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
  return (ga + gb) - 2.0 * superposition_gain_bound(ga, gb, h, enough_gain);
}

double FitBound::bound(std::size_t m, std::size_t k, double enough) const {
  const double rest = tail_[k * length_ + (length_ - 1 - m)];
  return prefix_bound(m, k, sums_[m], covariance_[m * models_ + k], enough - rest) + rest;
}

// Below this many partial walks a step of the fit stays on the calling thread.
constexpr std::size_t MIN_PARALLEL_BEAM = 8;

Walk greedy_fit(const Lattice &lattice, FitBound &fit, std::size_t width, ThreadPool *pool) {
  const std::size_t n = fit.length();
  const std::size_t models = fit.model_count();
  if (n == 0 || models == 0 || width == 0) {
    return {};
  }
  struct Partial {
    Walk walk;
    FitBound::Sums sums;
    std::vector<std::array<double, 9>> covariance;
  };
  std::vector<Partial> beam(1);
  beam[0].walk = {LatticePoint{}};
  beam[0].covariance.assign(models, std::array<double, 9>{});
  fit.extend(0, LatticePoint{}, beam[0].sums, beam[0].covariance.data());
  // The extensions of each partial walk and their scores, gathered in beam order afterwards so
  // that the ranking sees them in the same order on any number of threads.
  std::vector<std::vector<Partial>> children;
  std::vector<std::vector<double>> child_scores;
  std::vector<Partial> grown;
  std::vector<double> score;
  std::vector<std::size_t> order;
  const FitBound &bounds = fit;
  for (std::size_t m = 1; m < n; ++m) {
    children.resize(std::max(children.size(), beam.size()));
    child_scores.resize(children.size());
    const auto grow = [&](std::uint64_t i) {
      const Partial &partial = beam[i];
      std::vector<Partial> &mine = children[i];
      std::vector<double> &scores = child_scores[i];
      mine.clear();
      scores.clear();
      for (const LatticePoint &q : neighbours(lattice, partial.walk.back())) {
        if (std::find(partial.walk.begin(), partial.walk.end(), q) != partial.walk.end()) {
          continue;
        }
        Partial next = partial;
        next.walk.push_back(q);
        bounds.extend(m, q, next.sums, next.covariance.data());
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < models; ++k) {
          const double value = bounds.prefix_bound(m, k, next.sums, next.covariance[k],
                                                   std::numeric_limits<double>::infinity());
          least = std::min(least, value); // a NaN ranks last
        }
        mine.push_back(std::move(next));
        scores.push_back(least);
      }
    };
    if (pool != nullptr && beam.size() >= MIN_PARALLEL_BEAM) {
      parallel_for(*pool, beam.size(), grow);
    } else {
      for (std::size_t i = 0; i < beam.size(); ++i) {
        grow(i);
      }
    }
    grown.clear();
    score.clear();
    for (std::size_t i = 0; i < beam.size(); ++i) {
      std::move(children[i].begin(), children[i].end(), std::back_inserter(grown));
      score.insert(score.end(), child_scores[i].begin(), child_scores[i].end());
    }
    if (grown.empty()) {
      return {};
    }
    order.resize(grown.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t kept = std::min(width, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&score](std::size_t a, std::size_t b) {
                        return score[a] < score[b] || (score[a] == score[b] && a < b);
                      });
    beam.clear();
    for (std::size_t i = 0; i < kept; ++i) {
      beam.push_back(std::move(grown[order[i]]));
    }
  }
  return beam.front().walk;
}

} // namespace vexa
