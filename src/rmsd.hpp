// RMSD after optimal superposition (Kabsch, proper rotations only), minimised over the models
// of a ground truth that is flattened and centred once per operation.
#pragma once

#include "walk.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexa {

using GroundTruth = std::vector<Structure>;

// A point padded to four doubles, so that one aligned vector load reads it.
struct alignas(32) PaddedVec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double unused = 0.0;
};

using Matrix3d = std::array<std::array<double, 3>, 3>; // [row][column]

struct PreparedGroundTruth {
  std::vector<Vec3> points; // model i occupies [i * model_length, (i + 1) * model_length)
  std::uint64_t model_count = 0;
  std::uint64_t model_length = 0;
  std::vector<Vec3> centroids;     // one per model
  std::vector<PaddedVec3> centred; // points minus their model's centroid, same layout as points
  std::vector<double> spreads;     // per model: the sum of squares of its centred coordinates
  std::vector<double> reaches;     // per model: its largest coordinate magnitude
};

// Throws Stop for an empty ground truth or a model shorter than the first; longer models are
// cut to the first model's length.
PreparedGroundTruth prepare_ground_truth(const GroundTruth &models);

// Instruction sets the per-point loops are compiled for; every path gives the same bits. The
// functions without a path take the last of rmsd_paths(), the others serve tests and callgrind
// (which runs no AVX2 here).
enum class RmsdPath { Sse2, Avx2 };
std::span<const RmsdPath> rmsd_paths(); // the ones this processor runs, Sse2 first

// RMSD of the model moved onto the structure; throws Stop when the lengths differ.
double kabsch_rmsd(std::span<const Vec3> structure, std::span<const Vec3> model);
double kabsch_rmsd(std::span<const Vec3> structure, std::span<const Vec3> model, RmsdPath path);

// The proper rotation R maximising trace(R^T H), which moves the model onto the structure when
// H = sum of (centred structure point) (centred model point)^T. NaN entries when H is not
// finite, the identity for H = 0. From the quaternion when it is well determined, otherwise
// from the SVD.
Matrix3d kabsch_rotation(const Matrix3d &h);
// Horn's unit quaternion: the eigenvector of the largest eigenvalue of his 4x4 key matrix, the
// eigenvalue by Newton's method on the characteristic quartic, the vector from a row of the
// adjugate. Nothing when H is zero or not finite, or when that eigenvalue is too close to
// another for the vector to be accurate (collinear points, some mirror images).
std::optional<Matrix3d> quaternion_rotation(const Matrix3d &h);
// R = U * diag(1, 1, d) * V^T for H = U * S * V^T (Kabsch, d fixing the handedness), through a
// one-sided Jacobi SVD specialised to 3x3: slower, but defined for every H. NaN entries when H
// is not finite; the identity for H = 0.
Matrix3d svd_rotation(const Matrix3d &h);
// Least kabsch_rmsd over the models (IEEE 754 total order, earlier model on ties); NaN when
// there is no model. Allocates only to grow the calling thread's scratch for short structures.
double ground_truth_rmsd(const PreparedGroundTruth &prepared, std::span<const Vec3> structure);
double ground_truth_rmsd(const PreparedGroundTruth &prepared, std::span<const Vec3> structure,
                         RmsdPath path);

// From this many model points in all, the threaded ground_truth_rmsd splits the models.
inline constexpr std::uint64_t RMSD_PARALLEL_POINTS = std::uint64_t{1} << 16;
// The same value, with the models split over up to `threads` threads when there are many.
double ground_truth_rmsd(const PreparedGroundTruth &prepared, std::span<const Vec3> structure,
                         unsigned threads);

} // namespace vexa
