// Certified bounds of the least squared deviation of a superposition, from Horn's quartic
// without a decomposition: cheap enough to screen candidate walks and cut whole subtrees.
#pragma once

#include <array>

namespace vexa {

// A certified upper bound of lambda = max over proper rotations R of trace(R h), for the
// cross-covariance h of two centred sets with spreads ga and gb (sums of squared norms): the
// least squared deviation is ga + gb - 2 lambda. Refines until the bound is below `enough` or
// no further; NaN input gives NaN.
double superposition_gain_bound(double ga, double gb, const std::array<double, 9> &h,
                                double enough);

// ga + gb - 2 * superposition_gain_bound(...): at most the least squared deviation, up to the
// rounding of the inputs.
double least_deviation_bound(double ga, double gb, const std::array<double, 9> &h);

} // namespace vexa
