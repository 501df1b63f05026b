#include "contact_scorer.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vexa {

namespace {

std::uint64_t pair_count(std::uint64_t n, std::uint64_t kmin) {
  if (kmin >= n) {
    return 0;
  }
  const std::uint64_t longest = n - kmin; // pairs in the first row
  return longest * (longest + 1) / 2;
}

} // namespace

bool ContactScorer::applies(const ContactEnergyCost &cost, std::uint64_t n) {
  return n > 0 && n <= MAX_POINTS && cost.residue_count == n &&
         cost.pair_energies.size() == pair_count(n, cost.kmin);
}

ContactScorer::ContactScorer(const ContactEnergyCost &cost, std::uint64_t n, const Lattice &lattice,
                             const WalkSearch &search, double scale, BestWalk &best)
    : n_(static_cast<std::size_t>(n)),
      kmin_(static_cast<std::size_t>(std::min<std::uint64_t>(cost.kmin, n))),
      radius_(search.radius()), side_(static_cast<std::size_t>(2 * radius_ + 1)), search_(search),
      best_(best), energy_(n_ * n_, 0.0), offset_(n_),
      lanes_(lattice.steps.size() <= 4   ? 4
             : lattice.steps.size() <= 8 ? 8
                                         : MAX_NEIGHBOURS) {
  std::size_t i = 0;
  for (std::size_t j = 0; j + kmin_ < n_; ++j) {
    for (std::size_t k = j + kmin_; k < n_; ++k) {
      energy_[j * n_ + k] = cost.pair_energies[i++];
    }
  }
  // The cost's own threshold on squared distances, so both classify every pair alike.
  limit_ = cost.squared_limit;
  any_contact_ = limit_ >= 0.0;
  // squares_[a][b] = (a*s - b*s)^2, each product rounded as to_structure rounds it.
  squares_.resize(side_ * side_);
  bool finite = true;
  for (std::size_t a = 0; a < side_; ++a) {
    for (std::size_t b = 0; b < side_; ++b) {
      const double xa = static_cast<double>(static_cast<std::int32_t>(a) - radius_) * scale;
      const double xb = static_cast<double>(static_cast<std::int32_t>(b) - radius_) * scale;
      const double difference = xa - xb;
      squares_[a * side_ + b] = difference * difference;
      finite = finite && std::isfinite(squares_[a * side_ + b]);
    }
  }
  if (any_contact_ && finite) {
    build_field(lattice);
  }
}

// Lists the lattice offsets that can be in contact somewhere in the walk's box, if they are
// few enough for the field to pay.
void ContactScorer::build_field(const Lattice &lattice) {
  const std::int32_t span = 2 * radius_; // no two points of a walk are further apart per axis
  // Per axis and coordinate difference d, the least and largest square over all positions.
  const std::size_t differences = static_cast<std::size_t>(2 * span + 1);
  std::vector<double> least(differences, std::numeric_limits<double>::infinity());
  std::vector<double> largest(differences, -std::numeric_limits<double>::infinity());
  for (std::size_t a = 0; a < side_; ++a) {
    for (std::size_t b = 0; b < side_; ++b) {
      const auto d = static_cast<std::size_t>(static_cast<std::int32_t>(a) -
                                              static_cast<std::int32_t>(b) + span);
      least[d] = std::min(least[d], squares_[a * side_ + b]);
      largest[d] = std::max(largest[d], squares_[a * side_ + b]);
    }
  }
  // Rounded addition is monotone, so these bound the squared distance of every placement.
  const auto bound = [&](const std::vector<double> &table, std::int32_t dx, std::int32_t dy,
                         std::int32_t dz) {
    const auto at = [&](std::int32_t d) { return table[static_cast<std::size_t>(d + span)]; };
    return (at(dx) + at(dy)) + at(dz);
  };
  std::vector<LatticePoint> candidates;
  std::int32_t extent = 0;
  for (std::int32_t dx = -span; dx <= span; ++dx) {
    for (std::int32_t dy = -span; dy <= span; ++dy) {
      for (std::int32_t dz = -span; dz <= span; ++dz) {
        if ((dx != 0 || dy != 0 || dz != 0) && bound(least, dx, dy, dz) <= limit_) {
          candidates.push_back({dx, dy, dz});
          extent = std::max({extent, std::abs(dx), std::abs(dy), std::abs(dz)});
          if (candidates.size() > 8 * MAX_REACH) {
            return;
          }
        }
      }
    }
  }
  // Sites within reach of the origin, by their own steps: an offset between two sites of the
  // walk is such a site or its negative (the tetrahedral lattice is not closed under negation).
  const std::int32_t box = extent + 2;
  const auto box_index = [box](LatticePoint q) {
    const std::int32_t w = 2 * box + 1;
    return static_cast<std::size_t>(((q.x + box) * w + (q.y + box)) * w + (q.z + box));
  };
  const std::size_t box_side = static_cast<std::size_t>(2 * box + 1);
  std::vector<unsigned char> site(box_side * box_side * box_side, 0);
  std::vector<LatticePoint> queue = {LatticePoint{}};
  site[box_index(LatticePoint{})] = 1;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    for (const LatticePoint &q : neighbours(lattice, queue[head])) {
      if (std::max({std::abs(q.x), std::abs(q.y), std::abs(q.z)}) <= box &&
          site[box_index(q)] == 0) {
        site[box_index(q)] = 1;
        queue.push_back(q);
      }
    }
  }
  for (const LatticePoint &o : candidates) {
    if (site[box_index(o)] == 0 && site[box_index(LatticePoint{} - o)] == 0) {
      continue;
    }
    reach_.push_back({0, o.x, o.y, o.z, bound(largest, o.x, o.y, o.z) <= limit_});
  }
  const std::int64_t pad = radius_ + extent;
  const std::int64_t field_side = 2 * pad + 1;
  if (reach_.size() > MAX_REACH || field_side * field_side * field_side > MAX_FIELD_CELLS) {
    reach_.clear();
    return;
  }
  field_pad_ = pad;
  field_side_ = field_side;
  field_limit_ = n_ >= 2 ? n_ - 2 : 0;
  for (Reach &r : reach_) {
    r.delta = (r.dx * field_side_ + r.dy) * field_side_ + r.dz;
  }
  field_.assign(static_cast<std::size_t>(field_side * field_side * field_side), 0);
}

} // namespace vexa
