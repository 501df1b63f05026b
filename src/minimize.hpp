// Exhaustive minimisation: the first enumerated walk whose cost, or RMSD to the ground truth,
// is least in the IEEE 754 total order, found in memory bounded by the walk length.
#pragma once

#include "cost.hpp"
#include "interrupt_poll.hpp"
#include "lattice.hpp"
#include "total_order.hpp"
#include "walk.hpp"

#include <cstdint>
#include <span>

namespace vexa {

// The structure of the first walk of n points, in enumeration order, whose value is least: the
// RMSD to the ground truth for RmsdCost, evaluate_cost of the cost otherwise. Owns the cost and
// releases it before returning. With pbar, one progress step per enumerated walk; for the RMSD,
// per walk reached (subtrees that cannot win are cut unvisited). poll, when given, ticks at
// every point the search places on the calling thread.
// With threads > 1 and a native cost (not Python, not Lua) on enough walks, the subtrees below
// the prefixes of minimize_prefix_length points are searched on that many threads while the
// calling thread shows their walks and polls; the result is the same walk. A contact cost whose
// rotated walks may differ in the last bits stays on the calling thread.
Structure minimize(std::uint64_t n, CostFunction cost, LatticeKind kind, bool pbar,
                   double arc_length, InterruptPoll *poll = nullptr, unsigned threads = 1);

// The prefix length by which minimize splits its search over threads, or 0 when it stays on the
// calling thread: one thread, too few walks, or a Python or Lua cost.
std::uint64_t minimize_prefix_length(const Lattice &lattice, std::uint64_t n,
                                     const CostFunction &cost, unsigned threads);

} // namespace vexa
