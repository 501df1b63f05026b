/*
 * Builds each lattice from constant step tables and its symmetry group, and applies the neighbour
 * rule, under which odd tetrahedral sites step the opposite way. step_table derives, for each
 * kind, the steps out of an even and an odd site from that same rule, and caches all four tables
 * on first use. Step length, reach, coordinate scale and the unrestricted random walk are all read
 * from these step tables.
 */
#include "lattice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vexa {

namespace {

// Step order matters: it fixes neighbour order, and with it the enumeration order, the step
// length and the pivot chain's starting walk.
constexpr LatticePoint TETRAHEDRAL_STEPS[4] = {{-1, 1, 1}, {1, -1, 1}, {1, 1, -1}, {-1, -1, -1}};
constexpr LatticePoint FCC_STEPS[12] = {{1, 1, 0},  {1, -1, 0},  {1, 0, 1},  {1, 0, -1},
                                        {-1, 1, 0}, {-1, -1, 0}, {-1, 0, 1}, {-1, 0, -1},
                                        {0, 1, 1},  {0, 1, -1},  {0, -1, 1}, {0, -1, -1}};
constexpr LatticePoint BCC_STEPS[8] = {{1, 1, 1},   {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                       {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};
constexpr LatticePoint CUBIC_STEPS[6] = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1},
                                         {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};

} // namespace

Lattice make_lattice(LatticeKind kind) {
  switch (kind) {
  case LatticeKind::Tetrahedral:
    return {kind, {TETRAHEDRAL_GROUP}, TETRAHEDRAL_STEPS};
  case LatticeKind::Fcc:
    return {kind, {OCTAHEDRAL_GROUP}, FCC_STEPS};
  case LatticeKind::Bcc:
    return {kind, {OCTAHEDRAL_GROUP}, BCC_STEPS};
  case LatticeKind::Cubic:
    break;
  }
  // An unlisted kind value also falls through to here and becomes Cubic.
  return {LatticeKind::Cubic, {OCTAHEDRAL_GROUP}, CUBIC_STEPS};
}

Neighbours neighbours(const Lattice &lattice, LatticePoint p) {
  Neighbours result;
  result.count = lattice.steps.size();
  // Negated steps keep the tetrahedral walk bipartite: from odd (1,0,0), step (-1,1,1) leads to
  // (2,-1,-1), whose sum 0 is even.
  if (lattice.kind == LatticeKind::Tetrahedral && is_odd_site(p)) {
    for (std::size_t i = 0; i < result.count; ++i) {
      result.points[i] = p - lattice.steps[i];
    }
  } else {
    for (std::size_t i = 0; i < result.count; ++i) {
      result.points[i] = p + lattice.steps[i];
    }
  }
  return result;
}

const StepTable &step_table(const Lattice &lattice) {
  // Built once per kind, so that callers may ask for every sample.
  static const std::array<StepTable, 4> tables = [] {
    std::array<StepTable, 4> built;
    for (std::size_t kind = 0; kind < built.size(); ++kind) {
      const Lattice of_kind = make_lattice(static_cast<LatticeKind>(kind));
      StepTable &table = built[kind];
      // The neighbour rule depends on the site only through the parity of its coordinate sum.
      const LatticePoint sites[2] = {{0, 0, 0}, {1, 0, 0}};
      for (std::size_t parity = 0; parity < 2; ++parity) {
        const Neighbours around = neighbours(of_kind, sites[parity]);
        table.count = around.size();
        for (std::size_t i = 0; i < around.size(); ++i) {
          // Rows hold offsets, not sites, so tetrahedral row 1 starts with (1,-1,-1), the negated
          // first step.
          table.rows[parity][i] = around[i] - sites[parity];
        }
      }
      // Only the tetrahedral lattice gets 1, because the other kinds ignore parity and so give two
      // equal rows.
      table.alternates = table.rows[0] == table.rows[1] ? 0 : 1;
    }
    return built;
  }();
  // Indexing relies on the LatticeKind values 0 to 3 matching the order in which the tables were
  // built.
  return tables[static_cast<std::size_t>(lattice.kind)];
}

double step_length(const Lattice &lattice) {
  // Every step in a table has the same length, so the first one stands for all of them: sqrt 2 on
  // fcc, sqrt 3 on tetrahedral and bcc, 1 on cubic.
  const LatticePoint first = neighbours(lattice, LatticePoint{})[0];
  const auto square = [](std::int32_t v) { return static_cast<double>(v * v); };
  return std::sqrt(square(first.x) + square(first.y) + square(first.z));
}

std::int32_t step_reach(const Lattice &lattice) {
  std::int32_t reach = 0;
  for (const LatticePoint &s : lattice.steps) {
    // With the step tables shown, every coordinate lies in [-1, 1], so the result is 1.
    reach = std::max({reach, std::abs(s.x), std::abs(s.y), std::abs(s.z)});
  }
  return reach;
}

double coordinate_scale(const Lattice &lattice, double arc_length) {
  // On fcc, an arc length of 2 gives 2 / sqrt 2, about 1.414.
  return arc_length / step_length(lattice);
}

Walk random_walk(const Lattice &lattice, std::uint64_t n, Rng &rng) {
  Walk walk(n);
  // Point 0 stays at the origin because the Walk is value-initialised, and each later point moves
  // from the previous one by the neighbour rule.
  for (std::uint64_t i = 1; i < n; ++i) {
    const Neighbours next = neighbours(lattice, walk[i - 1]);
    walk[i] = next[rng.uniform(0, next.size())];
  }
  return walk;
}

} // namespace vexa
