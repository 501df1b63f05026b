#include "rmsd_screen.hpp"

#include <algorithm>
#include <cmath>

namespace vexa {

RmsdScreen::RmsdScreen(const PreparedGroundTruth &truth, std::uint64_t n, const WalkSearch &search,
                       double scale, BestWalk &best)
    : truth_(truth), n_(static_cast<std::size_t>(n)), models_(truth.model_count), scale_(scale),
      search_(search), best_(best), centred_(models_ * n_), model_spread_(models_, 0.0),
      margin_(models_, 0.0), covariance_(n_ * models_), sums_(n_) {
  for (std::size_t k = 0; k < models_; ++k) {
    const Vec3 *model = &truth.points[k * n_];
    Vec3 centre;
    for (std::size_t i = 0; i < n_; ++i) {
      centre.x += model[i].x;
      centre.y += model[i].y;
      centre.z += model[i].z;
    }
    const double count = static_cast<double>(n_);
    centre = {centre.x / count, centre.y / count, centre.z / count};
    double reach = 0.0; // largest coordinate of model or walk, in magnitude
    for (std::size_t i = 0; i < n_; ++i) {
      const Vec3 b{model[i].x - centre.x, model[i].y - centre.y, model[i].z - centre.z};
      centred_[i * models_ + k] = b;
      model_spread_[k] += b.x * b.x + b.y * b.y + b.z * b.z;
      reach = std::max({reach, std::abs(model[i].x), std::abs(model[i].y), std::abs(model[i].z)});
    }
    reach = std::max(reach, static_cast<double>(search.radius()) * std::abs(scale));
    margin_[k] = 1e-9 * 3.0 * count * reach * reach;
  }
}

} // namespace vexa
