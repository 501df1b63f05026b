// Certified lower bounds of the least squared deviation of a superposition, from Horn's quartic:
// cheap enough to screen candidate structures before their exact RMSD is computed.
#pragma once

#include <array>

namespace vexa {

// Certifies, when it can, that the least squared deviation E = ga + gb - 2*lambda of a
// superposition with cross-covariance h exceeds target. lambda, the largest root of Horn's
// quartic P(x) = x^4 - 2t x^2 - 8 det(h) x + t^2 - 4e (t = |h|_F^2, e = sum of the squared 2x2
// minors of h), is sigma1 + sigma2 +- sigma3 <= sqrt(3t). Newton's method from above stays above
// the root; an iterate is trusted only where P and its derivatives are clearly positive, which
// by Budan-Fourier puts it above every root.
bool deviation_exceeds(double ga, double gb, const std::array<double, 9> &h, double target);

} // namespace vexa
