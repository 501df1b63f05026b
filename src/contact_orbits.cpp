#include "contact_orbits.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vexa {

namespace {

// Whether a lattice's sites can differ by this offset: cubic any, fcc an even coordinate sum,
// bcc and the tetrahedral lattice's two sublattices coordinates of one parity. Only offsets
// some walk has can make the energies of an orbit's members differ.
bool lattice_offset(LatticeKind kind, std::int32_t x, std::int32_t y, std::int32_t z) {
  switch (kind) {
  case LatticeKind::Cubic:
    return true;
  case LatticeKind::Fcc:
    return (x + y + z) % 2 == 0;
  case LatticeKind::Bcc:
  case LatticeKind::Tetrahedral:
    break;
  }
  return x % 2 == y % 2 && y % 2 == z % 2;
}

} // namespace

ContactOrbits::ContactOrbits(const ContactEnergyCost &cost, std::uint64_t n, const Lattice &lattice,
                             double scale)
    : cost_(cost), n_(static_cast<std::size_t>(n)), scale_(scale),
      kmin_(static_cast<std::size_t>(std::min<std::uint64_t>(cost.kmin, n))) {
  const double limit = cost.squared_limit;
  if (!(limit >= 0.0) || kmin_ >= n_) {
    return; // no pair is ever in contact, or there is no pair
  }
  std::int32_t reach = 0;
  for (const LatticePoint &s : lattice.steps) {
    reach = std::max({reach, std::abs(s.x), std::abs(s.y), std::abs(s.z)});
  }
  const std::int32_t radius = static_cast<std::int32_t>(n_ - 1) * reach;
  const std::int32_t widest = 2 * radius; // no two points of a walk lie further apart per axis
  span_ = static_cast<std::size_t>(widest + 1);
  // Per absolute axis difference d, the least and largest (a s - b s)^2 over the box.
  std::vector<double> least(span_, std::numeric_limits<double>::infinity());
  std::vector<double> largest(span_, -std::numeric_limits<double>::infinity());
  for (std::int32_t a = -radius; a <= radius; ++a) {
    for (std::int32_t b = -radius; b <= radius; ++b) {
      const double difference = static_cast<double>(a) * scale - static_cast<double>(b) * scale;
      const double square = difference * difference;
      if (!std::isfinite(square)) {
        mode_ = Mode::Plain;
        return;
      }
      const auto d = static_cast<std::size_t>(std::abs(a - b));
      least[d] = std::min(least[d], square);
      largest[d] = std::max(largest[d], square);
    }
  }
  ambiguous_.assign(span_ * span_ * span_, 0);
  bool any = false;
  for (std::int32_t x = 0; x <= widest; ++x) {
    for (std::int32_t y = 0; y <= widest; ++y) {
      for (std::int32_t z = 0; z <= widest; ++z) {
        if (!lattice_offset(lattice.kind, x, y, z)) {
          continue;
        }
        const std::array<std::size_t, 3> axes = {
            static_cast<std::size_t>(x), static_cast<std::size_t>(y), static_cast<std::size_t>(z)};
        // Rounded addition is monotone: every order of the axes, at every position, lies
        // between these.
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        std::array<int, 3> order = {0, 1, 2};
        do {
          const auto at = [&](const std::vector<double> &table, int i) {
            return table[axes[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])]];
          };
          low = std::min(low, (at(least, 0) + at(least, 1)) + at(least, 2));
          high = std::max(high, (at(largest, 0) + at(largest, 1)) + at(largest, 2));
        } while (std::next_permutation(order.begin(), order.end()));
        if (low <= limit && !(high <= limit)) {
          ambiguous_[(axes[0] * span_ + axes[1]) * span_ + axes[2]] = 1;
          any = true;
        }
      }
    }
  }
  if (!any) {
    return;
  }
  double total = 0.0;
  for (const double e : cost.pair_energies) {
    total += std::abs(e);
  }
  if (!std::isfinite(total)) {
    mode_ = Mode::Plain;
    return;
  }
  // Each sum adds at most P terms, each addition off by at most half an ulp of the partial sum:
  // within P * eps * total of the exact value (P * eps far below 1).
  const auto pairs = static_cast<double>(cost.pair_energies.size());
  rounding_ = 4.0 * (pairs + 1.0) * std::numeric_limits<double>::epsilon() * total;
  mode_ = std::isfinite(rounding_) ? Mode::Expand : Mode::Plain;
}

double ContactOrbits::spread(const Walk &walk) const {
  double uncertain = 0.0;
  bool any = false;
  std::size_t i = 0;
  for (std::size_t j = 0; j + kmin_ < n_; ++j) {
    for (std::size_t k = j + kmin_; k < n_; ++k, ++i) {
      const double e = cost_.pair_energies[i];
      if (e != 0.0 && ambiguous(walk[k] - walk[j]) && order_matters(walk[j], walk[k])) {
        uncertain += std::abs(e);
        any = true;
      }
    }
  }
  // The sum of the uncertain energies is rounded too; the doubled rounding term covers it.
  return any ? uncertain + 2.0 * rounding_ : 0.0;
}

// A member of the orbit has the pair's three squares, exactly (negation is exact), in another
// order: (x + y) + z, (x + z) + y or (y + z) + x.
bool ContactOrbits::order_matters(LatticePoint a, LatticePoint b) const {
  const auto square = [this](std::int32_t u, std::int32_t v) {
    const double d = static_cast<double>(u) * scale_ - static_cast<double>(v) * scale_;
    return d * d;
  };
  const double x = square(b.x, a.x);
  const double y = square(b.y, a.y);
  const double z = square(b.z, a.z);
  const bool first = (x + y) + z <= cost_.squared_limit;
  return ((x + z) + y <= cost_.squared_limit) != first ||
         ((y + z) + x <= cost_.squared_limit) != first;
}

} // namespace vexa
