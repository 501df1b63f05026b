// Rank correlation: average ranks with ties and NaNs, mean, Pearson's coefficient, and
// Spearman's coefficient as Pearson's of the ranks.
#pragma once

#include <functional>
#include <span>
#include <vector>

namespace vexa {

std::vector<double> average_ranks(std::span<const double> values);
double mean(std::span<const double> values);
double pearson_correlation(std::span<const double> x, std::span<const double> y);
double rank_correlation(std::span<const double> x, std::span<const double> y);

// Runs two independent tasks, one after the other or at once.
using TaskPair = std::function<void(const std::function<void()> &, const std::function<void()> &)>;
// The same coefficient, the two rankings run by `run` (they neither throw Stop nor share data).
double rank_correlation(std::span<const double> x, std::span<const double> y, const TaskPair &run);

} // namespace vexa
