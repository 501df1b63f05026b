// Eigen's JacobiSVD behind the reference Kabsch rotation, and the superposition in scalar loops.
#include "kabsch_reference.hpp"

#include "stop.hpp"

#include <Eigen/Core>
#include <Eigen/LU>
#include <Eigen/SVD>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

namespace vexa {
namespace {

// Fills every entry of the matrix returned when Eigen's decomposition fails.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Sums in index order and divides once; an empty span gives 0 / 0, so NaN coordinates.
Vec3 centroid(std::span<const Vec3> points) {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  for (const Vec3 &p : points) {
    x += p.x;
    y += p.y;
    z += p.z;
  }
  const auto n = static_cast<double>(points.size());
  return {x / n, y / n, z / n};
}

Vec3 minus(const Vec3 &a, const Vec3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The matrix is read as r[row][column], so this computes r times p.
Vec3 rotate(const Matrix3d &r, const Vec3 &p) {
  return {r[0][0] * p.x + r[0][1] * p.y + r[0][2] * p.z,
          r[1][0] * p.x + r[1][1] * p.y + r[1][2] * p.z,
          r[2][0] * p.x + r[2][1] * p.y + r[2][2] * p.z};
}

Matrix3d nan_matrix() { return {{{NaN, NaN, NaN}, {NaN, NaN, NaN}, {NaN, NaN, NaN}}}; }

} // namespace

Matrix3d kabsch_rotation_reference(const Matrix3d &h) {
  Eigen::Matrix3d hm;
  // Eigen's comma initialiser fills row by row, so hm(r, c) equals h[r][c].
  hm << h[0][0], h[0][1], h[0][2], h[1][0], h[1][1], h[1][2], h[2][0], h[2][1], h[2][2];
  // Jacobi sweeps end on NaN (comparisons fail) and Eigen refuses non-finite input outright,
  // leaving U and V unset.
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(hm, Eigen::ComputeFullU | Eigen::ComputeFullV);
  if (svd.info() != Eigen::Success) {
    return nan_matrix();
  }
  const Eigen::Matrix3d &u = svd.matrixU();
  // V is transposed once here so the product loop can read vt(k, c) directly.
  const Eigen::Matrix3d vt = svd.matrixV().transpose();
  // A zero or NaN product keeps d = +1.
  const double d = u.determinant() * vt.determinant() < 0.0 ? -1.0 : 1.0;
  // A negative determinant product flips the sign of the third singular direction, so the result
  // is a rotation rather than a reflection.
  const double diag[3] = {1.0, 1.0, d};
  Matrix3d rot;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) {
        // Each entry is the sum over k of U(r, k) times diag[k] times V^T(k, c).
        sum += u(r, k) * diag[k] * vt(k, c);
      }
      rot[r][c] = sum;
    }
  }
  return rot;
}

double kabsch_rmsd_reference(std::span<const Vec3> s, std::span<const Vec3> g) {
  if (s.size() != g.size()) {
    throw Stop("assertion `left == right` failed\n  left: " + std::to_string(s.size()) +
               "\n right: " + std::to_string(g.size()));
  }
  const Vec3 cs = centroid(s);
  const Vec3 cg = centroid(g);
  // Zero-initialised, then accumulates the outer product of each centred structure point with the
  // matching centred model point.
  Matrix3d h{};
  for (std::size_t i = 0; i < s.size(); ++i) {
    const Vec3 a = minus(s[i], cs);
    const Vec3 b = minus(g[i], cg);
    const double ar[3] = {a.x, a.y, a.z};
    const double bc[3] = {b.x, b.y, b.z};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        h[r][c] += ar[r] * bc[c];
      }
    }
  }
  const Matrix3d rot = kabsch_rotation_reference(h);
  // With t = cs minus R times cg, the rotated and shifted model centroid lands on the structure
  // centroid.
  const Vec3 t = minus(cs, rotate(rot, cg));
  double sum = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const Vec3 moved = rotate(rot, g[i]);
    const double ex = moved.x + t.x - s[i].x;
    const double ey = moved.y + t.y - s[i].y;
    const double ez = moved.z + t.z - s[i].z;
    // The grouping fixes the order of the additions, so the result's bits do not depend on how
    // they are summed.
    sum += (ex * ex + ey * ey) + ez * ez;
  }
  // Equal but empty spans give 0 / 0 here, so the result is NaN.
  return std::sqrt(sum / static_cast<double>(s.size()));
}

} // namespace vexa
