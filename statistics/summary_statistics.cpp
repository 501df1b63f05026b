/*
 * Summarises paired cost and RMSD samples. It computes the rank correlation first, with the two
 * rankings handed to the TaskPair. Then it scans each sample once for the index of its first
 * minimum, its first maximum and its running sum. The cost scan's indices also read the RMSD span,
 * giving the RMSD of the cheapest and of the costliest structure.
 */
#include "summary_statistics.hpp"

#include "rank_correlation.hpp"
#include "stop.hpp"

#include <cstddef>

namespace vexa {

namespace {

// Positions of the extremes rather than their values, so the cost positions can also index the
// RMSDs.
struct Scan {
  std::size_t lo = 0;
  std::size_t hi = 0;
  double sum = 0.0;
};

// Strict comparisons: the first extreme in sampling order wins and a NaN never replaces one.
Scan scan(std::span<const double> values) {
  if (values.empty()) {
    throw Stop("assertion failed: l.len() != 0");
  }
  Scan s;
  // A NaN in the first position stays both minimum and maximum, since every comparison with it
  // fails; the sum then turns NaN too.
  s.sum = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double v = values[i];
    if (values[s.lo] > v) {
      s.lo = i;
    }
    s.sum += v;
    if (v > values[s.hi]) {
      s.hi = i;
    }
  }
  return s;
}

} // namespace

StatsSummary summary_statistics(std::span<const double> costs, std::span<const double> rmsds) {
  // The default runner runs both tasks in order on the calling thread.
  return summary_statistics(costs, rmsds, [](const auto &first, const auto &second) {
    first();
    second();
  });
}

StatsSummary summary_statistics(std::span<const double> costs, std::span<const double> rmsds,
                                const TaskPair &run) {
  StatsSummary summary;
  // First, so that an empty sample stops with the mean's message.
  summary.correlation = rank_correlation(costs, rmsds, run);
  const Scan c = scan(costs);
  const Scan r = scan(rmsds);
  summary.min_cost = costs[c.lo];
  // The in-order sum is divided once: {1, 2, 3} gives 6 / 3 = 2.
  summary.avg_cost = c.sum / static_cast<double>(costs.size());
  summary.max_cost = costs[c.hi];
  summary.min_rmsd = rmsds[r.lo];
  summary.avg_rmsd = r.sum / static_cast<double>(rmsds.size());
  summary.max_rmsd = rmsds[r.hi];
  summary.min_cost_rmsd = rmsds[c.lo];
  summary.max_cost_rmsd = rmsds[c.hi];
  return summary;
}

} // namespace vexa
