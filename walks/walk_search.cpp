/*
 * Sets up a search from a lattice's step table and checks the walk prefix it will extend. The
 * constructor sizes the per-point arrays, picks dense grid marks when the cube of possible sites
 * is small enough and the site set otherwise, then starts below the origin. start() drops any
 * marks an unfinished run left, aligns the step rows with the prefix's first site and accepts only
 * a self-avoiding prefix of neighbour steps.
 */
#include "walk_search.hpp"

#include <algorithm>
#include <utility>

namespace vexa {

WalkSearch::WalkSearch(const Lattice &lattice, std::uint64_t n) : n_(static_cast<std::size_t>(n)) {
  const StepTable &table = step_table(lattice);
  step_count_ = table.count;
  steps_ = table.rows;
  path_.resize(n_);
  // Example: n = 5 with step_reach 1 gives radius 4 and side 9, so every cell index stays inside
  // the 9^3 grid.
  radius_ = static_cast<std::int64_t>(n_ > 0 ? n_ - 1 : 0) * step_reach(lattice);
  side_ = 2 * radius_ + 1;
  cells_.resize(n_);
  slots_.resize(n_);
  pending_.resize(n_);
  if (side_ <= MAX_GRID_SIDE) {
    grid_.assign(static_cast<std::size_t>(side_ * side_ * side_), 0);
    for (std::size_t parity = 0; parity < 2; ++parity) {
      for (std::size_t i = 0; i < step_count_; ++i) {
        const LatticePoint &s = steps_[parity][i];
        // cell_of is linear in the coordinates, so a step moves the cell index by this fixed
        // offset.
        grid_steps_[parity][i] = (s.x * side_ + s.y) * side_ + s.z;
      }
    }
  } else {
    occupied_.reset(n_);
  }
  const LatticePoint origin{};
  // With n = 0 the prefix is empty, start() fails and phase stays Done.
  start(std::span<const LatticePoint>(&origin, n_ > 0 ? 1 : 0));
}

bool WalkSearch::start(std::span<const LatticePoint> prefix) {
  if (phase_ == Phase::Running) {
    // Drops every mark: the run may have been left by an exception from its visitor.
    if (grid_.empty()) {
      occupied_.reset(n_);
    } else {
      std::fill(grid_.begin(), grid_.end(), static_cast<unsigned char>(0));
    }
  }
  phase_ = Phase::Done;
  if (prefix.empty() || prefix.size() > n_) {
    return false;
  }
  start_ = prefix[0];
  // Keeps row (m - 1) & 1 matching the site parity of point m - 1; grid offsets swap with their
  // rows.
  if (is_odd_site(start_) != odd_start_) {
    std::swap(steps_[0], steps_[1]);
    std::swap(grid_steps_[0], grid_steps_[1]);
    odd_start_ = !odd_start_;
  }
  for (std::size_t i = 1; i < prefix.size(); ++i) {
    const auto &row = steps_[(i - 1) & 1];
    const LatticePoint step = prefix[i] - prefix[i - 1];
    if (std::find(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(step_count_), step) ==
        row.begin() + static_cast<std::ptrdiff_t>(step_count_)) {
      return false;
    }
    if (std::find(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(i), prefix[i]) !=
        prefix.begin() + static_cast<std::ptrdiff_t>(i)) {
      return false;
    }
  }
  prefix_.assign(prefix.begin(), prefix.end());
  base_ = prefix.size();
  phase_ = Phase::Fresh;
  return true;
}

} // namespace vexa
