/*
 * Turns the chosen symmetry elements into per-step bitmasks and lists walk orbits. The constructor
 * keeps the wanted elements, maps each step vector to its row index through a 27-cell lookup, then
 * records per step index which elements send it to a higher index or fix it. precedes and
 * orbit_members use that lookup to order walks as the search meets them.
 */
#include "canonical_walks.hpp"

#include "stop.hpp"

#include <algorithm>

namespace vexa {

namespace {

std::int64_t determinant(const Matrix3 &a) {
  // Entries are widened to 64 bits before the products are taken.
  const auto e = [&a](int i) { return static_cast<std::int64_t>(a.m[i]); };
  return e(0) * (e(4) * e(8) - e(5) * e(7)) - e(1) * (e(3) * e(8) - e(5) * e(6)) +
         e(2) * (e(3) * e(7) - e(4) * e(6));
}

} // namespace

StepOrbits::StepOrbits(const Lattice &lattice, Symmetries symmetries) {
  for (const Matrix3 &g : lattice.group.elements) {
    if (symmetries == Symmetries::All || determinant(g) > 0) {
      elements_.push_back(g);
    }
  }
  // Bit e stands for elements_[e]; with 48 elements the shift is 48, still below 64.
  all_ = (std::uint64_t{1} << elements_.size()) - 1; // at most 48 elements
  index_.fill(NO_STEP);
  const StepTable &table = step_table(lattice);
  for (const auto &row : table.rows) {
    for (std::size_t i = 0; i < table.count; ++i) {
      // A step with components in -1..1 gets cell (x+1)*9+(y+1)*3+(z+1); for example (1, -1, 1)
      // lands in cell 20.
      index_[static_cast<std::size_t>((row[i].x + 1) * 9 + (row[i].y + 1) * 3 + (row[i].z + 1))] =
          static_cast<int>(i);
    }
  }
  for (std::size_t e = 0; e < elements_.size(); ++e) {
    const std::uint64_t bit = std::uint64_t{1} << e;
    for (const auto &row : table.rows) {
      for (std::size_t i = 0; i < table.count; ++i) {
        const LatticePoint image = apply(elements_[e], row[i]);
        const auto end = row.begin() + static_cast<std::ptrdiff_t>(table.count);
        const auto found = std::find(row.begin(), end, image);
        if (found == end) {
          throw Stop("A symmetry element does not map the lattice's steps onto themselves !");
        }
        const auto to = static_cast<std::size_t>(found - row.begin());
        // Masks are kept per index, so results from both rows merge into one entry.
        if (to > i) {
          earlier_[i] |= bit;
        } else if (to == i) {
          fixing_[i] |= bit;
        }
      }
    }
  }
}

bool StepOrbits::precedes(const Walk &a, const Walk &b) const {
  for (std::size_t i = 1; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      // The higher index wins because it is tried first; equal walks give false, keeping the order
      // strict for std::sort.
      return step_index(a[i] - a[i - 1]) > step_index(b[i] - b[i - 1]);
    }
  }
  return false;
}

std::vector<Walk> orbit_members(const StepOrbits &orbits, const Walk &walk) {
  std::vector<Walk> members;
  if (walk.empty()) {
    return members;
  }
  const LatticePoint first = walk[0];
  for (std::size_t e = 0; e < orbits.order(); ++e) {
    Walk image(walk.size());
    for (std::size_t i = 0; i < walk.size(); ++i) {
      // Images are taken about the first point, so every member starts where walk does.
      image[i] = first + apply(orbits.element(e), walk[i] - first);
    }
    // Elements in the stabilizer yield the same image; this check keeps one copy.
    if (std::find(members.begin(), members.end(), image) == members.end()) {
      members.push_back(std::move(image));
    }
  }
  std::sort(members.begin(), members.end(),
            [&orbits](const Walk &a, const Walk &b) { return orbits.precedes(a, b); });
  return members;
}

} // namespace vexa
