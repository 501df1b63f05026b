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
// every point the search places.
Structure minimize(std::uint64_t n, CostFunction cost, LatticeKind kind, bool pbar,
                   double arc_length, InterruptPoll *poll = nullptr);

} // namespace vexa
