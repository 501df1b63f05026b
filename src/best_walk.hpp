// BestWalk: what a minimisation keeps, the first walk of least value seen so far.
#pragma once

#include "lattice.hpp"
#include "total_order.hpp"

#include <cstdint>

namespace vexa {

// Offers come in enumeration order, so a later walk wins only with a strictly smaller key.
struct BestWalk {
  std::uint64_t key = 0;
  double value = 0.0;
  Walk walk;
  bool found = false;

  // As offer, for the path with its last point replaced.
  void offer(double candidate, const Walk &path, LatticePoint last) {
    if (offer(candidate, path)) {
      walk.back() = last;
    }
  }

  // As offer, for walks that come out of enumeration order: of equal keys, the walk that
  // precedes(a, b) puts first wins.
  template <typename Precedes>
  bool offer_ordered(double candidate, const Walk &path, const Precedes &precedes) {
    const std::uint64_t candidate_key = total_order_key(candidate);
    if (found && (candidate_key > key || (candidate_key == key && !precedes(path, walk)))) {
      return false;
    }
    key = candidate_key;
    value = candidate;
    walk = path;
    found = true;
    return true;
  }

  // True when the walk became the best.
  bool offer(double candidate, const Walk &path) {
    return offer_ordered(candidate, path, [](const Walk &, const Walk &) { return false; });
  }
};

} // namespace vexa
