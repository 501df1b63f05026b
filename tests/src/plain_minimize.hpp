// The plain minimisation, the tests' oracle: every walk from WalkEnumerator scored with
// evaluate_cost, kept in a list, and the first of least value in the total order picked.
#pragma once

#include "cost.hpp"
#include "enumeration.hpp"
#include "stop.hpp"
#include "total_order.hpp"

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace vexa::testing_support {

inline Structure plain_minimize(std::uint64_t n, const CostFunction &cost, LatticeKind kind,
                                double arc_length) {
  const Lattice lattice = make_lattice(kind);
  const double scale = coordinate_scale(lattice, arc_length);
  WalkEnumerator walks(lattice, n);
  std::vector<std::pair<Structure, double>> candidates;
  while (const Walk *walk = walks.next()) {
    Structure s = to_structure(*walk, scale);
    const double value = evaluate_cost(cost, s);
    candidates.emplace_back(std::move(s), value);
  }
  if (candidates.empty()) {
    throw Stop("no candidate");
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (total_order_key(candidates[i].second) < total_order_key(candidates[best].second)) {
      best = i;
    }
  }
  return candidates[best].first;
}

// Bit patterns, so that -0.0 and 0.0 (or two NaNs) are told apart.
inline std::vector<std::uint64_t> bits(const Structure &s) {
  std::vector<std::uint64_t> out;
  for (const Vec3 &p : s) {
    out.push_back(std::bit_cast<std::uint64_t>(p.x));
    out.push_back(std::bit_cast<std::uint64_t>(p.y));
    out.push_back(std::bit_cast<std::uint64_t>(p.z));
  }
  return out;
}

} // namespace vexa::testing_support
