#include "rmsd_bound.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexa {

// lambda is the largest root of Horn's quartic P(x) = x^4 - 2t x^2 - 8 det(h) x + t^2 - 4e
// (t = |h|_F^2, e = sum of the squared 2x2 minors of h), sigma1 + sigma2 +- sigma3 <=
// min(sqrt(3t), sqrt(ga gb)). Newton's method from above stays above the root; an iterate is
// trusted only where P and its derivatives are clearly positive, which by Budan-Fourier puts it
// above every root.
double superposition_gain_bound(double ga, double gb, const std::array<double, 9> &h,
                                double enough) {
  double t = 0.0;
  for (double v : h) {
    t += v * v;
  }
  double lambda = std::min(std::sqrt(3.0 * t), std::sqrt(ga * gb)) * (1.0 + 1e-12);
  if (!(lambda >= enough) || !std::isfinite(lambda)) {
    return lambda;
  }
  const auto minor = [&h](int r0, int r1, int c0, int c1) {
    return h[r0 * 3 + c0] * h[r1 * 3 + c1] - h[r0 * 3 + c1] * h[r1 * 3 + c0];
  };
  // e2(h^T h) is the sum of the squared 2x2 minors (Cauchy-Binet): no cancellation.
  constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  double e = 0.0;
  for (const auto &rows : pairs) {
    for (const auto &columns : pairs) {
      const double m = minor(rows[0], rows[1], columns[0], columns[1]);
      e += m * m;
    }
  }
  const double det = h[0] * minor(1, 2, 1, 2) - h[1] * minor(1, 2, 0, 2) + h[2] * minor(1, 2, 0, 1);
  const double c2 = -2.0 * t;
  const double c1 = -8.0 * det;
  const double c0 = t * t - 4.0 * e;
  const double abs_det = std::abs(det);
  constexpr double slack = 1e-12; // far above the rounding of each evaluation
  const auto value = [&](double x, double x2) { return ((x2 + c2) * x + c1) * x + c0; };
  const auto slope = [&](double x, double x2) { return (4.0 * x2 + 2.0 * c2) * x + c1; };
  // P and P' at lambda; after a step they are those of the trusted iterate, already computed.
  double p = value(lambda, lambda * lambda);
  double dp = slope(lambda, lambda * lambda);
  for (int iteration = 0; iteration < 32; ++iteration) {
    const double next = lambda - p / dp;
    const double n2 = next * next;
    const double p_next = value(next, n2);
    const double dp_next = slope(next, n2);
    const double ddp_next = 12.0 * n2 + 2.0 * c2;
    const bool above_roots =
        next > 0.0 &&
        p_next > slack * (n2 * n2 + 2.0 * t * n2 + 8.0 * abs_det * next + t * t + 4.0 * e) &&
        dp_next > slack * (4.0 * n2 * next + 4.0 * t * next + 8.0 * abs_det) &&
        ddp_next > slack * (12.0 * n2 + 4.0 * t);
    if (!above_roots) {
      return lambda;
    }
    const bool settled = lambda - next <= 1e-13 * lambda;
    lambda = next;
    p = p_next;
    dp = dp_next;
    if (lambda < enough || settled) {
      return lambda;
    }
  }
  return lambda;
}

double least_deviation_bound(double ga, double gb, const std::array<double, 9> &h) {
  return (ga + gb) -
         2.0 * superposition_gain_bound(ga, gb, h, -std::numeric_limits<double>::infinity());
}

} // namespace vexa
