// The Kabsch superposition through Eigen's JacobiSVD, in plain scalar loops: the oracle the
// tests and the RMSD bench hold the module's own decomposition and vector lanes to.
#pragma once

#include "rmsd.hpp"
#include "walk.hpp"

#include <span>

namespace vexa {

// R = U * diag(1, 1, d) * V^T for H = U * S * V^T from Eigen's JacobiSVD, d fixing the
// handedness; NaN entries when Eigen fails (non-finite H).
Matrix3d kabsch_rotation_reference(const Matrix3d &h);

// RMSD of the model moved onto the structure by that rotation: centroids summed in index order
// and divided once, cross-covariance and deviations in scalar loops. Throws Stop, as
// kabsch_rmsd does, when the lengths differ.
double kabsch_rmsd_reference(std::span<const Vec3> structure, std::span<const Vec3> model);

} // namespace vexa
