// Contact scoring for the exhaustive search: the contact energy of every walk, bit-identical to
// evaluate_contact_energy on the walk's structure, scored incrementally as points are placed.
#pragma once

#include "best_walk.hpp"
#include "cost.hpp"
#include "lattice.hpp"
#include "walk_search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa {

// Contact-energy cost, bit-identical to evaluate_contact_energy on the walk's structure. The
// squared distance of a pair comes from per-axis tables of the differences of the scaled
// coordinates, so it is the very value the cost computes. Placing point m classifies its pairs
// (j, m) into contact masks, and a walk's cost re-adds the contact energies in the cost's pair
// order (j ascending, then k ascending).
//
// Where few lattice offsets can be in contact, each placed point marks the cells it touches in a
// contact field, so a new point reads its contacts in one load. An offset is marked without a
// test only when it is in contact wherever the pair sits (its largest possible squared distance
// is within the limit); the others get the exact test for the two actual points.
class ContactScorer {
public:
  static constexpr std::uint64_t MAX_POINTS = 64; // one mask bit per point

  // Whether the tables reproduce evaluate_cost for walks of n points: the energies must line up
  // with the pairs of the walk.
  static bool applies(const ContactEnergyCost &cost, std::uint64_t n);

  ContactScorer(const ContactEnergyCost &cost, std::uint64_t n, const Lattice &lattice,
                const WalkSearch &search, double scale, BestWalk &best);

  void place(std::size_t m, LatticePoint p) {
    Offset &here = offset_[m];
    here = offset_of(p.x, p.y, p.z);
    if (m + 1 == n_) {
      // A last point: its pairs go to a lane of their own, scored with its siblings.
      sibling_points_[siblings_] = p;
      sibling_columns_[siblings_] = contacts(m, p);
      ++siblings_;
      return;
    }
    if (field_.empty()) {
      if (m < kmin_ || !any_contact_) {
        return;
      }
      const std::uint64_t below = (std::uint64_t{1} << m) - 1;
      for (std::size_t j = 0; j + kmin_ <= m; ++j) {
        rows_[j] = (rows_[j] & below) | (std::uint64_t{in_contact(offset_[j], here)} << m);
      }
      return;
    }
    const std::uint64_t column = contacts(m, p);
    columns_[m] = column;
    for (std::uint64_t mask = column; mask != 0; mask &= mask - 1) {
      rows_[static_cast<std::size_t>(std::countr_zero(mask))] |= std::uint64_t{1} << m;
    }
    const std::int64_t cell = field_cell(p);
    field_cells_[m] = cell;
    if (marks_field(m)) {
      const std::uint64_t bit = std::uint64_t{1} << m;
      for (const Reach &r : reach_) {
        if (r.certain || in_contact(here, offset_of(p.x + r.dx, p.y + r.dy, p.z + r.dz))) {
          field_[static_cast<std::size_t>(cell + r.delta)] |= bit;
        }
      }
    }
  }

  void unplace(std::size_t m) {
    if (field_.empty()) {
      return;
    }
    const std::uint64_t keep = ~(std::uint64_t{1} << m);
    for (std::uint64_t mask = columns_[m]; mask != 0; mask &= mask - 1) {
      rows_[static_cast<std::size_t>(std::countr_zero(mask))] &= keep;
    }
    if (marks_field(m)) {
      const std::int64_t cell = field_cells_[m];
      for (const Reach &r : reach_) {
        field_[static_cast<std::size_t>(cell + r.delta)] &= keep;
      }
    }
  }

  void leaf() {}

  // The costs of the walks that differ only in their last point, summed side by side: the same
  // additions in the same order as the cost makes them for each walk. Lanes past the siblings
  // add along for the vector width and are dropped.
  void end_siblings() {
    switch (lanes_) {
    case 4:
      fold_siblings<4>();
      break;
    case 8:
      fold_siblings<8>();
      break;
    default:
      fold_siblings<MAX_NEIGHBOURS>();
      break;
    }
  }

private:
  struct Offset {
    std::size_t row_x, row_y, row_z; // coordinate index times the table side
    std::size_t x, y, z;
  };

  // A lattice offset that can be in contact, and its step in the contact field.
  struct Reach {
    std::int64_t delta;
    std::int32_t dx, dy, dz;
    bool certain; // in contact wherever the pair sits
  };

  static constexpr std::size_t MAX_REACH = 256;            // marks per placed point
  static constexpr std::int64_t MAX_FIELD_CELLS = 1 << 19; // 4 MiB of masks

  Offset offset_of(std::int32_t x, std::int32_t y, std::int32_t z) const {
    const auto index = [this](std::int32_t c) { return static_cast<std::size_t>(c + radius_); };
    return {index(x) * side_, index(y) * side_, index(z) * side_, index(x), index(y), index(z)};
  }

  // A fixed lane count lets the compiler add the shared contacts to all lanes at once.
  template <std::size_t Lanes> void fold_siblings() {
    const std::size_t count = siblings_;
    siblings_ = 0;
    std::array<double, Lanes> sums{};
    if (any_contact_) {
      const std::size_t last = n_ - 1;
      // Row j of the last column, by sibling: bit c set when (j, n-1) is in contact there.
      std::array<std::uint16_t, MAX_POINTS> row_lanes{};
      for (std::size_t c = 0; c < count; ++c) {
        for (std::uint64_t mask = sibling_columns_[c]; mask != 0; mask &= mask - 1) {
          row_lanes[static_cast<std::size_t>(std::countr_zero(mask))] |=
              static_cast<std::uint16_t>(1U << c);
        }
      }
      const std::uint64_t before_last = (std::uint64_t{1} << last) - 1;
      for (std::size_t j = 0; j + kmin_ <= last; ++j) {
        const double *row = &energy_[j * n_];
        if (j + kmin_ < last) {
          for (std::uint64_t mask = rows_[j] & before_last; mask != 0; mask &= mask - 1) {
            const double e = row[std::countr_zero(mask)];
            for (std::size_t c = 0; c < Lanes; ++c) {
              sums[c] += e;
            }
          }
        }
        // (j, n-1) adds its energy to the siblings that have it in contact, as the cost does.
        const double e = row[last];
        for (unsigned lanes = row_lanes[j]; lanes != 0; lanes &= lanes - 1) {
          sums[static_cast<std::size_t>(std::countr_zero(lanes))] += e;
        }
      }
    }
    for (std::size_t c = 0; c < count; ++c) {
      best_.offer(sums[c], search_.path(), sibling_points_[c]);
    }
  }

  // Points before the last two mark the field; the last two test their pairs directly, which
  // is cheaper than marking for the many placements at that depth.
  bool marks_field(std::size_t m) const {
    return m < field_limit_ && m + std::max<std::size_t>(kmin_, 1) < n_;
  }

  bool in_contact(const Offset &there, const Offset &here) const {
    const double q = (squares_[there.row_x + here.x] + squares_[there.row_y + here.y]) +
                     squares_[there.row_z + here.z];
    return q <= limit_;
  }

  // Bits 0 to top.
  static std::uint64_t pairing(std::size_t top) {
    return top >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (top + 1)) - 1;
  }

  std::int64_t field_cell(LatticePoint p) const {
    return ((p.x + field_pad_) * field_side_ + (p.y + field_pad_)) * field_side_ +
           (p.z + field_pad_);
  }

  // Bit j set when (j, m) is in contact, for the j that pair with point m (j <= m - kmin).
  std::uint64_t contacts(std::size_t m, LatticePoint p) const {
    if (m < kmin_ || !any_contact_) {
      return 0;
    }
    const std::size_t top = m - kmin_; // highest j that pairs with m
    const Offset &here = offset_[m];
    if (field_.empty()) {
      std::uint64_t column = 0;
      for (std::size_t j = 0; j + kmin_ <= m; ++j) {
        column |= std::uint64_t{in_contact(offset_[j], here)} << j;
      }
      return column;
    }
    // The field holds the placed points below field_limit_; the others, and with kmin 0 the
    // pair (m, m), are tested here.
    std::uint64_t column = field_[static_cast<std::size_t>(field_cell(p))] & pairing(top);
    for (std::size_t j = field_limit_; j <= top; ++j) {
      column |= std::uint64_t{in_contact(offset_[j], here)} << j;
    }
    if (kmin_ == 0 && m < field_limit_) {
      column |= std::uint64_t{in_contact(here, here)} << m;
    }
    return column;
  }

  // Lists the lattice offsets that can be in contact somewhere in the walk's box, if they are
  // few enough for the field to pay.
  void build_field(const Lattice &lattice);

  std::size_t n_;
  std::size_t kmin_;
  std::int32_t radius_;
  std::size_t side_;
  const WalkSearch &search_;
  BestWalk &best_;
  std::vector<double> energy_; // energy_[j * n + k] for the pair (j, k)
  std::vector<double> squares_;
  std::vector<Offset> offset_;
  std::array<std::uint64_t, MAX_POINTS> rows_{}; // bit k of rows_[j]: (j, k) in contact, k < n-1
  std::array<LatticePoint, MAX_NEIGHBOURS> sibling_points_{};
  std::array<std::uint64_t, MAX_NEIGHBOURS> sibling_columns_{}; // bit j: (j, n-1) in contact
  std::size_t siblings_ = 0;
  std::size_t lanes_ = MAX_NEIGHBOURS;
  double limit_ = 0.0;
  bool any_contact_ = false;
  // The contact field: bit j of a cell is set while point j is placed and in contact with it.
  std::vector<std::uint64_t> field_;
  std::vector<Reach> reach_;
  std::int64_t field_pad_ = 0;
  std::int64_t field_side_ = 0;
  std::size_t field_limit_ = 0;                        // points below this index mark the field
  std::array<std::uint64_t, MAX_POINTS> columns_{};    // contacts of point m with earlier points
  std::array<std::int64_t, MAX_POINTS> field_cells_{}; // where point m marked the field
};

} // namespace vexa
