// Kabsch superposition of a model onto a structure: the cross-covariance and the deviations
// summed in vector lanes across coordinates, the rotation from Horn's quaternion (a one-sided
// Jacobi SVD specialised to 3x3 where that is ill-determined), and the least RMSD over the models.
#include "rmsd.hpp"

#include "rmsd_bound.hpp"
#include "stop.hpp"
#include "thread_pool.hpp"
#include "total_order.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace vexa {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Summed in index order from 0.0, then divided once, so every caller gets the same bits.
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

Vec3 rotate(const Matrix3d &r, const Vec3 &p) {
  return {r[0][0] * p.x + r[0][1] * p.y + r[0][2] * p.z,
          r[1][0] * p.x + r[1][1] * p.y + r[1][2] * p.z,
          r[2][0] * p.x + r[2][1] * p.y + r[2][2] * p.z};
}

Matrix3d nan_matrix() { return {{{NaN, NaN, NaN}, {NaN, NaN, NaN}, {NaN, NaN, NaN}}}; }

// --- The rotation --------------------------------------------------------------------------

using Column = std::array<double, 3>;

double dot(const Column &a, const Column &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// [p, q] <- [p, q] * [[c, s], [-s, c]]
void rotate_pair(Column &p, Column &q, double c, double s) {
  for (int r = 0; r < 3; ++r) {
    const double x = p[r];
    const double y = q[r];
    p[r] = c * x - s * y;
    q[r] = s * x + c * y;
  }
}

// Columns count as orthogonal once their cosine is at most 5 * 2^-52 (compared squared).
constexpr double TOLERANCE = 1.1102230246251565e-15;
constexpr double TOLERANCE_SQUARED = TOLERANCE * TOLERANCE;
// Convergence is quadratic and takes a handful of sweeps; the bound only stops rounding from
// undoing a rotation forever on noise-level columns.
constexpr int MAX_SWEEPS = 40;

// --- The per-point loops -------------------------------------------------------------------

// Four doubles; lanes run across x, y, z (the fourth idles), never across points, so every
// entry is summed in index order exactly as in the scalar loops. No function takes or returns
// one: the SSE2 build would pass it differently from the AVX2 one.
typedef double Lanes __attribute__((vector_size(32)));

// a: centred structure, b: centred model, all n points. Only AVX2's wider registers: FMA stays
// off, as everywhere in the project.
[[gnu::target("avx2")]] Matrix3d covariance_avx2(const PaddedVec3 *a, const PaddedVec3 *b,
                                                 std::size_t n) {
  // Row r of H = sum_i a_i[r] * b_i: rows from the structure, columns from the model.
  Lanes h0 = {0.0, 0.0, 0.0, 0.0};
  Lanes h1 = h0;
  Lanes h2 = h0;
  for (std::size_t i = 0; i < n; ++i) {
    Lanes bi;
    std::memcpy(&bi, &b[i], sizeof bi);
    h0 += a[i].x * bi;
    h1 += a[i].y * bi;
    h2 += a[i].z * bi;
  }
  return {{{h0[0], h0[1], h0[2]}, {h1[0], h1[1], h1[2]}, {h2[0], h2[1], h2[2]}}};
}

// The squared deviations of the model g, rotated by r and moved by t, from the structure s.
[[gnu::target("avx2")]] double deviation_avx2(const Matrix3d &r, const Vec3 &t, const PaddedVec3 *s,
                                              const Vec3 *g, std::size_t n) {
  const Lanes c0 = {r[0][0], r[1][0], r[2][0], 0.0};
  const Lanes c1 = {r[0][1], r[1][1], r[2][1], 0.0};
  const Lanes c2 = {r[0][2], r[1][2], r[2][2], 0.0};
  const Lanes tv = {t.x, t.y, t.z, 0.0};
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    Lanes si;
    std::memcpy(&si, &s[i], sizeof si);
    const Lanes moved = (c0 * g[i].x + c1 * g[i].y) + c2 * g[i].z;
    const Lanes e = (moved + tv) - si;
    const Lanes q = e * e;
    sum += (q[0] + q[1]) + q[2];
  }
  return sum;
}

// Without AVX2 the four-double lanes split into SSE2 halves and shuffles; plain scalar code in
// the same order runs fewer instructions.
Matrix3d covariance_sse2(const PaddedVec3 *a, const PaddedVec3 *b, std::size_t n) {
  Matrix3d h{};
  for (std::size_t i = 0; i < n; ++i) {
    const double ar[3] = {a[i].x, a[i].y, a[i].z};
    for (int r = 0; r < 3; ++r) {
      h[r][0] += ar[r] * b[i].x;
      h[r][1] += ar[r] * b[i].y;
      h[r][2] += ar[r] * b[i].z;
    }
  }
  return h;
}

double deviation_sse2(const Matrix3d &r, const Vec3 &t, const PaddedVec3 *s, const Vec3 *g,
                      std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 moved = rotate(r, g[i]);
    const double ex = moved.x + t.x - s[i].x;
    const double ey = moved.y + t.y - s[i].y;
    const double ez = moved.z + t.z - s[i].z;
    sum += (ex * ex + ey * ey) + ez * ez;
  }
  return sum;
}

// The per-point loops of one instruction set.
struct Kernels {
  Matrix3d (*covariance)(const PaddedVec3 *a, const PaddedVec3 *b, std::size_t n);
  double (*deviation)(const Matrix3d &r, const Vec3 &t, const PaddedVec3 *s, const Vec3 *g,
                      std::size_t n);
};

// The squared deviations after the superposition that H (structure rows, model columns) gives:
// the structure's centroid cs, the model's cg.
double superposed_deviation(const Kernels &k, const Matrix3d &h, const PaddedVec3 *s, const Vec3 *g,
                            std::size_t n, const Vec3 &cs, const Vec3 &cg) {
  const Matrix3d r = kabsch_rotation(h);
  const Vec3 t = minus(cs, rotate(r, cg));
  return k.deviation(r, t, s, g, n);
}

std::span<const RmsdPath> detect_paths() {
  static constexpr RmsdPath ALL[] = {RmsdPath::Sse2, RmsdPath::Avx2};
  __builtin_cpu_init();
  return {ALL, __builtin_cpu_supports("avx2") ? std::size_t{2} : std::size_t{1}};
}

const std::span<const RmsdPath> PATHS = detect_paths();

Kernels kernels_on(RmsdPath path) {
  return path == RmsdPath::Avx2 ? Kernels{covariance_avx2, deviation_avx2}
                                : Kernels{covariance_sse2, deviation_sse2};
}

PaddedVec3 padded(const Vec3 &p) { return {p.x, p.y, p.z, 0.0}; }

// Points of scratch kept by each thread between calls; longer structures get their own buffer.
constexpr std::size_t KEPT_SCRATCH = std::size_t{3} << 12;

// `count` padded points: the calling thread's kept buffer, or `own` when that would be large.
PaddedVec3 *scratch(std::vector<PaddedVec3> &own, std::size_t count) {
  thread_local std::vector<PaddedVec3> kept;
  std::vector<PaddedVec3> &buffer = count <= KEPT_SCRATCH ? kept : own;
  if (buffer.size() < count) {
    buffer.resize(count);
  }
  return buffer.data();
}

// The structure padded into s and centred into a.
void fill_structure(std::span<const Vec3> structure, const Vec3 &cs, PaddedVec3 *a, PaddedVec3 *s) {
  for (std::size_t i = 0; i < structure.size(); ++i) {
    a[i] = padded(minus(structure[i], cs));
    s[i] = padded(structure[i]);
  }
}

[[noreturn]] void length_mismatch(std::size_t left, std::size_t right) {
  throw Stop("assertion `left == right` failed\n  left: " + std::to_string(left) +
             "\n right: " + std::to_string(right));
}

// Sum of squares of the coordinates, and the largest magnitude of any of them.
std::pair<double, double> spread_and_reach(const PaddedVec3 *centred, const Vec3 *points,
                                           std::size_t n) {
  double spread = 0.0;
  double reach = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    spread +=
        (centred[i].x * centred[i].x + centred[i].y * centred[i].y) + centred[i].z * centred[i].z;
    reach = std::max({reach, std::abs(points[i].x), std::abs(points[i].y), std::abs(points[i].z)});
  }
  return {spread, reach};
}

} // namespace

PreparedGroundTruth prepare_ground_truth(const GroundTruth &models) {
  if (models.empty()) {
    throw Stop("The ground truth must have at least one model !");
  }
  PreparedGroundTruth prepared;
  const std::size_t count = models.size();
  const std::size_t length = models[0].size();
  prepared.model_count = count;
  prepared.model_length = length;
  prepared.points.resize(count * length);
  prepared.centred.resize(count * length);
  prepared.centroids.resize(count);
  prepared.spreads.resize(count);
  prepared.reaches.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Structure &model = models[i];
    if (model.size() < length) {
      throw Stop("index out of bounds: the len is " + std::to_string(model.size()) +
                 " but the index is " + std::to_string(model.size()));
    }
    const std::span<const Vec3> kept(model.data(), length);
    Vec3 *points = prepared.points.data() + i * length;
    PaddedVec3 *centred = prepared.centred.data() + i * length;
    const Vec3 c = centroid(kept);
    prepared.centroids[i] = c;
    for (std::size_t j = 0; j < length; ++j) {
      points[j] = kept[j];
      centred[j] = padded(minus(kept[j], c));
    }
    std::tie(prepared.spreads[i], prepared.reaches[i]) = spread_and_reach(centred, points, length);
  }
  return prepared;
}

namespace {

// Rows and columns of the 4x4 key matrix; symmetric, so a row of its adjugate is a column.
using Matrix4d = std::array<std::array<double, 4>, 4>;

// Horn's key matrix of H: q^T N q = trace(R(q)^T H) for every unit quaternion q = (w, x, y, z).
Matrix4d key_matrix(const Matrix3d &h) {
  // With M = H^T (M[x][y] = sum over points of model x times structure y).
  const double xx = h[0][0], xy = h[1][0], xz = h[2][0];
  const double yx = h[0][1], yy = h[1][1], yz = h[2][1];
  const double zx = h[0][2], zy = h[1][2], zz = h[2][2];
  return {{{xx + yy + zz, yz - zy, zx - xz, xy - yx},
           {yz - zy, xx - yy - zz, xy + yx, zx + xz},
           {zx - xz, xy + yx, yy - xx - zz, yz + zy},
           {xy - yx, zx + xz, yz + zy, zz - xx - yy}}};
}

// The six 2x2 minors of rows r and r + 1, columns in the order 01 02 03 12 13 23.
std::array<double, 6> minors(const Matrix4d &a, int r) {
  const auto &p = a[r];
  const auto &q = a[r + 1];
  return {p[0] * q[1] - p[1] * q[0], p[0] * q[2] - p[2] * q[0], p[0] * q[3] - p[3] * q[0],
          p[1] * q[2] - p[2] * q[1], p[1] * q[3] - p[3] * q[1], p[2] * q[3] - p[3] * q[2]};
}

// The cofactors of one row of a 4x4 matrix, expanded along another row e with m the minors of
// the remaining two; `sign` is that of the permutation (the row, e's row, m's rows).
std::array<double, 4> cofactors(const std::array<double, 4> &e, const std::array<double, 6> &m,
                                double sign) {
  return {sign * (e[1] * m[5] - e[2] * m[4] + e[3] * m[3]),
          -sign * (e[0] * m[5] - e[2] * m[2] + e[3] * m[1]),
          sign * (e[0] * m[4] - e[1] * m[2] + e[3] * m[0]),
          -sign * (e[0] * m[3] - e[1] * m[1] + e[2] * m[0])};
}

struct AdjugateRow {
  std::array<double, 4> q;
  double norm = 0.0; // |q|^2
};

// The eigenvector of n for the eigenvalue x is any nonzero row of adj(n - x I); the longest
// is the most accurate.
AdjugateRow longest_adjugate_row(Matrix4d n, double x) {
  for (int i = 0; i < 4; ++i) {
    n[i][i] -= x;
  }
  const std::array<double, 6> m01 = minors(n, 0);
  const std::array<double, 6> m23 = minors(n, 2);
  const std::array<double, 4> rows[4] = {cofactors(n[1], m23, 1.0), cofactors(n[0], m23, -1.0),
                                         cofactors(n[3], m01, 1.0), cofactors(n[2], m01, -1.0)};
  AdjugateRow best;
  for (const auto &q : rows) {
    const double norm = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (norm > best.norm) {
      best = {q, norm};
    }
  }
  return best;
}

// Below this, relative to the cube of the largest eigenvalue, the adjugate's best row is too
// close to rounding to give the eigenvector (eigenvalues too close to the largest one).
constexpr double SEPARATION = 1e-2;
// Below this the eigenvalue is refined before the vector is taken.
constexpr double REFINED_SEPARATION = 1e-1;
constexpr int MAX_NEWTON_STEPS = 64;

} // namespace

std::optional<Matrix3d> quaternion_rotation(const Matrix3d &h) {
  double largest = 0.0;
  for (const auto &row : h) {
    for (const double x : row) {
      if (!std::isfinite(x)) {
        return std::nullopt;
      }
      largest = std::max(largest, std::fabs(x));
    }
  }
  // Scaled so the largest entry is 1, as in svd_rotation; a subnormal largest entry has no
  // finite inverse.
  const double inverse = 1.0 / largest;
  if (!std::isfinite(inverse)) {
    return std::nullopt;
  }
  Matrix3d scaled;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      scaled[r][c] = h[r][c] * inverse;
    }
  }
  const Matrix4d n = key_matrix(scaled);

  // det(N - x I) = x^4 + c2 x^2 + c1 x + c0 (N is traceless).
  double frobenius = 0.0;
  for (const auto &row : scaled) {
    for (const double x : row) {
      frobenius += x * x;
    }
  }
  const double det_h = scaled[0][0] * (scaled[1][1] * scaled[2][2] - scaled[1][2] * scaled[2][1]) -
                       scaled[0][1] * (scaled[1][0] * scaled[2][2] - scaled[1][2] * scaled[2][0]) +
                       scaled[0][2] * (scaled[1][0] * scaled[2][1] - scaled[1][1] * scaled[2][0]);
  const double c2 = -2.0 * frobenius;
  const double c1 = -8.0 * det_h;
  const std::array<double, 6> top = minors(n, 0);
  const std::array<double, 6> bottom = minors(n, 2);
  const double c0 = top[0] * bottom[5] - top[1] * bottom[4] + top[2] * bottom[3] +
                    top[3] * bottom[2] - top[4] * bottom[1] + top[5] * bottom[0];

  // Newton from sqrt(3) |H|_F >= s1 + s2 + s3 >= the largest root: above every root the
  // quartic is increasing and convex, so the steps fall monotonically until rounding stops them.
  double x = std::sqrt(3.0 * frobenius);
  for (int step = 0; step < MAX_NEWTON_STEPS; ++step) {
    const double x2 = x * x;
    const double p = (x2 + c2) * x2 + c1 * x + c0;
    const double dp = (4.0 * x2 + 2.0 * c2) * x + c1;
    const double next = x - p / dp;
    if (!(next < x)) {
      break;
    }
    x = next;
  }

  const double cube = x * x * x;
  AdjugateRow row = longest_adjugate_row(n, x);
  if (!(row.norm >= SEPARATION * SEPARATION * cube * cube)) {
    return std::nullopt;
  }
  if (row.norm < REFINED_SEPARATION * REFINED_SEPARATION * cube * cube) {
    // Close eigenvalues make the vector sensitive to the error of x, which the Rayleigh
    // quotient of the vector found reduces to rounding; one more pass uses it.
    const auto &v = row.q;
    double quotient = 0.0;
    for (int i = 0; i < 4; ++i) {
      quotient += v[i] * (n[i][0] * v[0] + n[i][1] * v[1] + n[i][2] * v[2] + n[i][3] * v[3]);
    }
    row = longest_adjugate_row(n, quotient / row.norm);
    if (!(row.norm >= SEPARATION * SEPARATION * cube * cube)) {
      return std::nullopt;
    }
  }
  const double w = row.q[0], qx = row.q[1], qy = row.q[2], qz = row.q[3];
  const double f = 1.0 / row.norm;
  const double ww = w * w, xx = qx * qx, yy = qy * qy, zz = qz * qz;
  const double xy = qx * qy, xz = qx * qz, yz = qy * qz;
  const double wx = w * qx, wy = w * qy, wz = w * qz;
  return Matrix3d{{{f * ((ww + xx) - (yy + zz)), f * 2.0 * (xy - wz), f * 2.0 * (xz + wy)},
                   {f * 2.0 * (xy + wz), f * ((ww - xx) + (yy - zz)), f * 2.0 * (yz - wx)},
                   {f * 2.0 * (xz - wy), f * 2.0 * (yz + wx), f * ((ww - xx) - (yy - zz))}}};
}

Matrix3d kabsch_rotation(const Matrix3d &h) {
  for (const auto &row : h) {
    for (const double x : row) {
      if (!std::isfinite(x)) {
        return nan_matrix();
      }
    }
  }
  if (const std::optional<Matrix3d> r = quaternion_rotation(h)) {
    return *r;
  }
  return svd_rotation(h);
}

Matrix3d svd_rotation(const Matrix3d &h) {
  // Scaled so the largest entry is 1: the squared column norms neither overflow nor underflow,
  // and R does not depend on the scale.
  double largest = 0.0;
  for (const auto &row : h) {
    for (const double x : row) {
      if (!std::isfinite(x)) {
        return nan_matrix();
      }
      largest = std::max(largest, std::fabs(x));
    }
  }
  if (largest == 0.0) {
    return {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}}; // any rotation is optimal
  }
  const double inverse = 1.0 / largest;
  // One-sided Jacobi (Hestenes): B = H * V with V a product of plane rotations, until the
  // columns of B are orthogonal; then B's columns are S's entries times U's columns.
  std::array<Column, 3> b;
  for (int c = 0; c < 3; ++c) {
    b[c] = {h[0][c] * inverse, h[1][c] * inverse, h[2][c] * inverse};
  }
  std::array<Column, 3> v = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  constexpr int PAIRS[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < MAX_SWEEPS; ++sweep) {
    bool rotated = false;
    for (const auto &pair : PAIRS) {
      Column &p = b[pair[0]];
      Column &q = b[pair[1]];
      const double alpha = dot(p, p);
      const double beta = dot(q, q);
      const double gamma = dot(p, q);
      if (!(gamma * gamma > TOLERANCE_SQUARED * alpha * beta)) {
        continue;
      }
      rotated = true;
      // The smaller root of t^2 + 2 zeta t - 1 = 0 makes the new columns orthogonal.
      const double zeta = (beta - alpha) / (2.0 * gamma);
      const double t = std::copysign(1.0, zeta) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
      const double c = 1.0 / std::sqrt(1.0 + t * t);
      const double s = c * t;
      rotate_pair(p, q, c, s);
      rotate_pair(v[pair[0]], v[pair[1]], c, s);
    }
    if (!rotated) {
      break;
    }
  }

  // Columns by decreasing norm; the smallest takes the handedness. With det V = +1, choosing
  // U's third column to make det U = +1 gives R = U * V^T directly: that is d folded into U.
  const double norm[3] = {dot(b[0], b[0]), dot(b[1], b[1]), dot(b[2], b[2])};
  // Three compare-exchanges; ties keep index order.
  int i0 = 0;
  int i1 = 1;
  int i2 = 2;
  if (norm[i1] > norm[i0]) {
    std::swap(i0, i1);
  }
  if (norm[i2] > norm[i1]) {
    std::swap(i1, i2);
  }
  if (norm[i1] > norm[i0]) {
    std::swap(i0, i1);
  }
  // (i0, i1, i2) is an even permutation exactly when it is a cyclic shift of (0, 1, 2).
  const double parity = (i1 == (i0 + 1) % 3) ? 1.0 : -1.0;

  std::array<Column, 3> u;
  const double n0 = 1.0 / std::sqrt(norm[i0]);
  u[i0] = {b[i0][0] * n0, b[i0][1] * n0, b[i0][2] * n0};
  // Orthogonalised against u[i0] once more: exact up to rounding, and defined for rank one.
  Column w = b[i1];
  const double along = dot(u[i0], w);
  for (int r = 0; r < 3; ++r) {
    w[r] -= along * u[i0][r];
  }
  double w2 = dot(w, w);
  if (!(w2 >= DBL_MIN)) {
    // Rank one: any unit vector orthogonal to u[i0]; the axis least along it keeps precision.
    int axis = 0;
    for (int r = 1; r < 3; ++r) {
      if (std::fabs(u[i0][r]) < std::fabs(u[i0][axis])) {
        axis = r;
      }
    }
    w = {0.0, 0.0, 0.0};
    w[axis] = 1.0;
    const double e = u[i0][axis];
    for (int r = 0; r < 3; ++r) {
      w[r] -= e * u[i0][r];
    }
    w2 = dot(w, w);
  }
  const double n1 = 1.0 / std::sqrt(w2);
  u[i1] = {w[0] * n1, w[1] * n1, w[2] * n1};
  const Column &x = u[i0];
  const Column &y = u[i1];
  u[i2] = {parity * (x[1] * y[2] - x[2] * y[1]), parity * (x[2] * y[0] - x[0] * y[2]),
           parity * (x[0] * y[1] - x[1] * y[0])};

  Matrix3d rot;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      rot[r][c] = u[0][r] * v[0][c] + u[1][r] * v[1][c] + u[2][r] * v[2][c];
    }
  }
  return rot;
}

std::span<const RmsdPath> rmsd_paths() { return PATHS; }

double kabsch_rmsd(std::span<const Vec3> structure, std::span<const Vec3> model) {
  return kabsch_rmsd(structure, model, PATHS.back());
}

double kabsch_rmsd(std::span<const Vec3> structure, std::span<const Vec3> model, RmsdPath path) {
  if (structure.size() != model.size()) {
    length_mismatch(structure.size(), model.size());
  }
  const std::size_t n = structure.size();
  const Vec3 cs = centroid(structure);
  const Vec3 cg = centroid(model);
  std::vector<PaddedVec3> own;
  PaddedVec3 *a = scratch(own, 3 * n);
  PaddedVec3 *s = a + n;
  PaddedVec3 *b = s + n;
  fill_structure(structure, cs, a, s);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = padded(minus(model[i], cg));
  }
  const Kernels k = kernels_on(path);
  const double sum = superposed_deviation(k, k.covariance(a, b, n), s, model.data(), n, cs, cg);
  return std::sqrt(sum / static_cast<double>(n));
}

double ground_truth_rmsd(const PreparedGroundTruth &prepared, std::span<const Vec3> structure) {
  return ground_truth_rmsd(prepared, structure, PATHS.back());
}

namespace {

// Least RMSD over models [first, last) of a non-empty range, earlier model on ties. A model is
// passed over when its certified lower bound, ga + gb - 2 lambda with lambda bounded from above
// (Horn's quartic, refined from above), exceeds the least squared deviation so far by a margin
// far above the rounding of either computation: its exact value could not be less, so the
// least is the value every model's exact computation gives.
double least_over_models(const PreparedGroundTruth &prepared, std::span<const Vec3> structure,
                         std::size_t first, std::size_t last, RmsdPath path) {
  const std::size_t length = prepared.model_length;
  // The structure is centred once for all models.
  const Vec3 cs = centroid(structure);
  std::vector<PaddedVec3> own;
  PaddedVec3 *a = scratch(own, 2 * length);
  PaddedVec3 *s = a + length;
  fill_structure(structure, cs, a, s);
  const Kernels k = kernels_on(path);
  const auto [ga, structure_reach] = spread_and_reach(a, structure.data(), length);
  const auto count = static_cast<double>(length);
  double best = 0.0;
  double best_sum = NaN; // no model yet: nothing is passed over
  for (std::size_t i = first; i < last; ++i) {
    const Matrix3d h = k.covariance(a, prepared.centred.data() + i * length, length);
    const double gb = prepared.spreads[i];
    const double reach = std::max(structure_reach, prepared.reaches[i]);
    const double margin = 1e-9 * ((ga + gb) + 3.0 * count * reach * reach);
    // Passed over once lambda is certainly below this; a NaN anywhere passes nothing over.
    const double needed = 0.5 * ((ga + gb) - (best_sum + margin));
    if (needed > 0.0) {
      const std::array<double, 9> flat = {h[0][0], h[0][1], h[0][2], h[1][0], h[1][1],
                                          h[1][2], h[2][0], h[2][1], h[2][2]};
      if (superposition_gain_bound(ga, gb, flat, needed) < needed) {
        continue;
      }
    }
    const double sum = superposed_deviation(k, h, s, prepared.points.data() + i * length, length,
                                            cs, prepared.centroids[i]);
    const double x = std::sqrt(sum / count);
    if (i == first || total_order_key(x) < total_order_key(best)) {
      best = x;
      best_sum = sum;
    }
  }
  return best;
}

} // namespace

double ground_truth_rmsd(const PreparedGroundTruth &prepared, std::span<const Vec3> structure,
                         RmsdPath path) {
  if (prepared.model_count == 0) {
    return NaN;
  }
  if (structure.size() != prepared.model_length) {
    length_mismatch(structure.size(), prepared.model_length);
  }
  return least_over_models(prepared, structure, 0, prepared.model_count, path);
}

double ground_truth_rmsd(const PreparedGroundTruth &prepared, std::span<const Vec3> structure,
                         unsigned threads) {
  const std::uint64_t points = prepared.model_count * prepared.model_length;
  if (threads <= 1 || prepared.model_count < 2 || points < RMSD_PARALLEL_POINTS) {
    return ground_truth_rmsd(prepared, structure);
  }
  if (structure.size() != prepared.model_length) {
    length_mismatch(structure.size(), prepared.model_length);
  }
  // Contiguous groups of models, one least value each; the least of those, earlier group on
  // ties, is the least over all models with the earlier model on ties: the same value.
  const std::size_t groups = std::min<std::size_t>(threads, prepared.model_count);
  std::vector<double> least(groups);
  parallel_for(groups, threads, [&](std::uint64_t g) {
    const std::size_t first = prepared.model_count * g / groups;
    const std::size_t last = prepared.model_count * (g + 1) / groups;
    least[g] = least_over_models(prepared, structure, first, last, PATHS.back());
  });
  double best = least[0];
  for (std::size_t g = 1; g < groups; ++g) {
    if (total_order_key(least[g]) < total_order_key(best)) {
      best = least[g];
    }
  }
  return best;
}

} // namespace vexa
