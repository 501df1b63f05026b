// Symmetry groups: the point groups Oh (48) and Td (24) as constant tables of signed
// permutation matrices, a uniform draw of one element, applying an element or its inverse, and
// the group algebra (products and transposes tabulated by element index).
#pragma once

#include "lattice_point.hpp"
#include "rng.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexa {

// A 3x3 integer matrix stored row by row: m[0..2] is the first row.
struct Matrix3 {
  std::int32_t m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  friend bool operator==(const Matrix3 &, const Matrix3 &) = default;
};

struct SymmetryGroup {
  std::span<const Matrix3> elements;
};

extern const Matrix3 OCTAHEDRAL_GROUP[48];
extern const Matrix3 TETRAHEDRAL_GROUP[24];

// One element drawn uniformly from the group with one draw rng.uniform(0, N).
const Matrix3 &random_element(const SymmetryGroup &group, Rng &rng);

namespace detail {
// a * b + c * d + e * f in wrapping 32-bit arithmetic.
inline std::int32_t dot3(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                         std::int32_t e, std::int32_t f) {
  const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  return static_cast<std::int32_t>(u(a) * u(b) + u(c) * u(d) + u(e) * u(f));
}
} // namespace detail

// M d.
inline LatticePoint apply(const Matrix3 &mat, LatticePoint d) {
  const std::int32_t *m = mat.m;
  return {detail::dot3(m[0], d.x, m[1], d.y, m[2], d.z),
          detail::dot3(m[3], d.x, m[4], d.y, m[5], d.z),
          detail::dot3(m[6], d.x, m[7], d.y, m[8], d.z)};
}

// M^T d: the inverse of apply for the orthogonal group elements.
inline LatticePoint apply_transpose(const Matrix3 &mat, LatticePoint d) {
  const std::int32_t *m = mat.m;
  return {detail::dot3(m[0], d.x, m[3], d.y, m[6], d.z),
          detail::dot3(m[1], d.x, m[4], d.y, m[7], d.z),
          detail::dot3(m[2], d.x, m[5], d.y, m[8], d.z)};
}

namespace detail {
// The two's complement bits of v, for wrapping arithmetic.
inline std::uint32_t unsigned_bits(std::int32_t v) { return static_cast<std::uint32_t>(v); }
} // namespace detail

// The group algebra of the pivot chain: elements as signed permutations, composed by lookup.

// A signed permutation matrix by rows: row r takes coordinate from[r] times sign[r].
struct SignedPermutation {
  int from[3] = {0, 1, 2};
  std::uint32_t sign[3] = {1, 1, 1};

  explicit SignedPermutation(const Matrix3 &m) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        if (m.m[3 * r + c] != 0) {
          from[r] = c;
          sign[r] = detail::unsigned_bits(m.m[3 * r + c]);
        }
      }
    }
  }

  // Distinct for the 48 signed permutations, below 72.
  int code() const {
    return (from[0] * 3 + from[1]) * 8 +
           static_cast<int>((sign[0] >> 31) | (sign[1] >> 31) << 1 | (sign[2] >> 31) << 2);
  }

  // Wrapping arithmetic, as the plain move's.
  LatticePoint operator()(LatticePoint p, const std::uint32_t (&offset)[3]) const {
    const std::uint32_t v[3] = {detail::unsigned_bits(p.x), detail::unsigned_bits(p.y),
                                detail::unsigned_bits(p.z)};
    return {static_cast<std::int32_t>(offset[0] + sign[0] * v[from[0]]),
            static_cast<std::int32_t>(offset[1] + sign[1] * v[from[1]]),
            static_cast<std::int32_t>(offset[2] + sign[2] * v[from[2]])};
  }
};

// a b, and the transpose of a (the inverse of an orthogonal element).
Matrix3 product(const Matrix3 &a, const Matrix3 &b);
Matrix3 transpose(const Matrix3 &a);

// The group's elements by index, with their products and transposes tabulated once per chain
// so that an attempt composes elements by lookup. The group must be closed, as point groups
// are.
class GroupTable {
public:
  static constexpr std::size_t MAX_ELEMENTS = 48;

  explicit GroupTable(const SymmetryGroup &group);

  std::uint8_t identity() const { return identity_; }
  std::uint8_t product(std::uint8_t a, std::uint8_t b) const { return products_[a][b]; }
  std::uint8_t transpose(std::uint8_t a) const { return transposes_[a]; }
  const SignedPermutation &form(std::uint8_t a) const { return forms_[a]; }

private:
  std::vector<SignedPermutation> forms_;
  std::uint8_t products_[MAX_ELEMENTS][MAX_ELEMENTS] = {};
  std::uint8_t transposes_[MAX_ELEMENTS] = {};
  std::uint8_t identity_ = 0;
};
} // namespace vexa
