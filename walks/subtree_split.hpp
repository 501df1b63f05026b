// Splitting a walk search over threads: the short prefixes below which the subtrees are
// searched apart, listed in the order the whole search enters them.
#pragma once

#include "canonical_walks.hpp"
#include "lattice.hpp"

#include <cstdint>
#include <vector>

namespace vexa {

// Subtrees per thread: enough that uneven ones even out.
inline constexpr std::uint64_t PREFIXES_PER_THREAD = 32;

// Non-reversing walks of n points from the origin, a bound on the self-avoiding ones, counted
// no further than `enough`.
std::uint64_t non_reversing_walks(const Lattice &lattice, std::uint64_t n, std::uint64_t enough);

// The prefix length that gives each of `threads` threads PREFIXES_PER_THREAD subtrees or more
// (by the non-reversing count), short enough that every subtree holds walks of three points or
// more below its prefix; 0 when n < 4 or threads < 2.
std::uint64_t split_prefix_length(const Lattice &lattice, std::uint64_t n, unsigned threads);

// The walks of `length` points from the origin in enumeration order: the prefixes whose
// subtrees a longer search visits in that same order. With orbits, only the canonical ones,
// below which lie all the canonical walks of a longer search.
std::vector<Walk> subtree_prefixes(const Lattice &lattice, std::uint64_t length,
                                   const StepOrbits *orbits = nullptr);

// The prefixes a search of n points splits into for `threads` threads, from `length` points on.
// With orbits only about one walk in the group's order is canonical, so the prefixes grow longer
// until each thread has PREFIXES_PER_THREAD of them (or their subtrees would get too short).
std::vector<Walk> balanced_prefixes(const Lattice &lattice, std::uint64_t n, std::uint64_t length,
                                    unsigned threads, const StepOrbits *orbits = nullptr);

} // namespace vexa
