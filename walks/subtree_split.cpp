/*
 * Picks and lists the walk prefixes a search is split on across threads. split_prefix_length sizes
 * the prefix by a non-reversing upper bound on walk counts, subtree_prefixes enumerates the actual
 * prefixes with a WalkSearch, and balanced_prefixes lengthens them when only canonical prefixes
 * are kept.
 */
#include "subtree_split.hpp"

#include "walk_search.hpp"

namespace vexa {

std::uint64_t non_reversing_walks(const Lattice &lattice, std::uint64_t n, std::uint64_t enough) {
  if (n < 2) {
    return 1;
  }
  const std::uint64_t z = neighbours(lattice, LatticePoint{}).size();
  std::uint64_t walks = z;
  // Stops once the count reaches enough, so it overshoots by at most a factor z - 1; with z = 6
  // and n = 4 it gives 6 * 5 * 5 = 150.
  for (std::uint64_t i = 2; i < n && walks < enough; ++i) {
    walks *= z - 1;
  }
  return walks;
}

std::uint64_t split_prefix_length(const Lattice &lattice, std::uint64_t n, unsigned threads) {
  if (threads < 2 || n < 4) {
    return 0;
  }
  const std::uint64_t wanted = PREFIXES_PER_THREAD * threads;
  std::uint64_t length = 2;
  // The length + 2 < n bound caps the prefix at n - 2 points, however few walks that yields.
  while (length + 2 < n && non_reversing_walks(lattice, length, wanted) < wanted) {
    ++length;
  }
  return length;
}

std::vector<Walk> subtree_prefixes(const Lattice &lattice, std::uint64_t length,
                                   const StepOrbits *orbits) {
  struct CollectLeaves {
    const WalkSearch &search;
    std::vector<Walk> &out;
    void leaf() { out.push_back(search.path()); }
  };
  std::vector<Walk> out;
  WalkSearch search(lattice, length);
  CollectLeaves collect{search, out};
  if (orbits != nullptr) {
    // CanonicalWalks wraps the collector, so only canonical leaves reach out.
    CanonicalWalks<CollectLeaves &> canonical(*orbits, collect, length);
    search.run(canonical);
  } else {
    search.run(collect);
  }
  return out;
}

std::vector<Walk> balanced_prefixes(const Lattice &lattice, std::uint64_t n, std::uint64_t length,
                                    unsigned threads, const StepOrbits *orbits) {
  std::vector<Walk> prefixes = subtree_prefixes(lattice, length, orbits);
  const std::uint64_t wanted = PREFIXES_PER_THREAD * threads;
  // Without orbits the first length is returned unchanged.
  while (orbits != nullptr && prefixes.size() < wanted && length + 2 < n) {
    prefixes = subtree_prefixes(lattice, ++length, orbits);
  }
  return prefixes;
}

} // namespace vexa
