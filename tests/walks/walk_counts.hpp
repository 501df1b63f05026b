// Published numbers of self-avoiding walks of n points from the origin (n - 1 steps), shared by
// the tests and the benches: OEIS A001394 (diamond, the tetrahedral lattice), A001336 (fcc),
// A001666 (bcc) and A001412 (simple cubic).
#pragma once

#include "lattice.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexa::testing_support {

// Entry n - 1 counts the walks of n points. Tetrahedral n = 7: 4 * 3^5 non-reversing walks less
// the 24 that close a hexagon.
inline constexpr std::uint64_t TETRAHEDRAL_WALKS[] = {1, 4, 12, 36, 108, 324, 948, 2796, 8196};
inline constexpr std::uint64_t FCC_WALKS[] = {1, 12, 132, 1404, 14700, 152532, 1573716};
inline constexpr std::uint64_t BCC_WALKS[] = {1, 8, 56, 392, 2648, 17960, 120056, 804824, 5351720};
inline constexpr std::uint64_t CUBIC_WALKS[] = {
    1, 6, 30, 150, 726, 3534, 16926, 81390, 387966, 1853886, 8809878, 41934150, 198842742};

inline constexpr std::span<const std::uint64_t> published_walk_counts(LatticeKind kind) {
  switch (kind) {
  case LatticeKind::Tetrahedral:
    return TETRAHEDRAL_WALKS;
  case LatticeKind::Fcc:
    return FCC_WALKS;
  case LatticeKind::Bcc:
    return BCC_WALKS;
  case LatticeKind::Cubic:
    break;
  }
  return CUBIC_WALKS;
}

// The walks of n >= 1 points, or 0 past the table.
inline constexpr std::uint64_t published_walk_count(LatticeKind kind, std::size_t n) {
  const std::span<const std::uint64_t> counts = published_walk_counts(kind);
  return n >= 1 && n <= counts.size() ? counts[n - 1] : 0;
}

} // namespace vexa::testing_support
