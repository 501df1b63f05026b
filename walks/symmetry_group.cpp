#include "symmetry_group.hpp"

namespace vexa {

// clang-format off
// Each row of the comment is the image of (x, y, z). Elements 0-23 are the rotations; 24 + i is
// the negative of element i.
const Matrix3 OCTAHEDRAL_GROUP[48] = {
    {{ 1,  0,  0,  0,  1,  0,  0,  0,  1}}, // 0 (x, y, z)
    {{-1,  0,  0,  0, -1,  0,  0,  0,  1}}, // 1 (-x, -y, z)
    {{-1,  0,  0,  0,  1,  0,  0,  0, -1}}, // 2 (-x, y, -z)
    {{ 1,  0,  0,  0, -1,  0,  0,  0, -1}}, // 3 (x, -y, -z)
    {{ 0,  0,  1,  1,  0,  0,  0,  1,  0}}, // 4 (z, x, y)
    {{ 0,  0,  1, -1,  0,  0,  0, -1,  0}}, // 5 (z, -x, -y)
    {{ 0,  0, -1, -1,  0,  0,  0,  1,  0}}, // 6 (-z, -x, y)
    {{ 0,  0, -1,  1,  0,  0,  0, -1,  0}}, // 7 (-z, x, -y)
    {{ 0,  1,  0,  0,  0,  1,  1,  0,  0}}, // 8 (y, z, x)
    {{ 0, -1,  0,  0,  0,  1, -1,  0,  0}}, // 9 (-y, z, -x)
    {{ 0,  1,  0,  0,  0, -1, -1,  0,  0}}, // 10 (y, -z, -x)
    {{ 0, -1,  0,  0,  0, -1,  1,  0,  0}}, // 11 (-y, -z, x)
    {{ 0,  1,  0,  1,  0,  0,  0,  0, -1}}, // 12 (y, x, -z)
    {{ 0, -1,  0, -1,  0,  0,  0,  0, -1}}, // 13 (-y, -x, -z)
    {{ 0,  1,  0, -1,  0,  0,  0,  0,  1}}, // 14 (y, -x, z)
    {{ 0, -1,  0,  1,  0,  0,  0,  0,  1}}, // 15 (-y, x, z)
    {{ 1,  0,  0,  0,  0,  1,  0, -1,  0}}, // 16 (x, z, -y)
    {{-1,  0,  0,  0,  0,  1,  0,  1,  0}}, // 17 (-x, z, y)
    {{-1,  0,  0,  0,  0, -1,  0, -1,  0}}, // 18 (-x, -z, -y)
    {{ 1,  0,  0,  0,  0, -1,  0,  1,  0}}, // 19 (x, -z, y)
    {{ 0,  0,  1,  0,  1,  0, -1,  0,  0}}, // 20 (z, y, -x)
    {{ 0,  0,  1,  0, -1,  0,  1,  0,  0}}, // 21 (z, -y, x)
    {{ 0,  0, -1,  0,  1,  0,  1,  0,  0}}, // 22 (-z, y, x)
    {{ 0,  0, -1,  0, -1,  0, -1,  0,  0}}, // 23 (-z, -y, -x)
    {{-1,  0,  0,  0, -1,  0,  0,  0, -1}}, // 24 (-x, -y, -z)
    {{ 1,  0,  0,  0,  1,  0,  0,  0, -1}}, // 25 (x, y, -z)
    {{ 1,  0,  0,  0, -1,  0,  0,  0,  1}}, // 26 (x, -y, z)
    {{-1,  0,  0,  0,  1,  0,  0,  0,  1}}, // 27 (-x, y, z)
    {{ 0,  0, -1, -1,  0,  0,  0, -1,  0}}, // 28 (-z, -x, -y)
    {{ 0,  0, -1,  1,  0,  0,  0,  1,  0}}, // 29 (-z, x, y)
    {{ 0,  0,  1,  1,  0,  0,  0, -1,  0}}, // 30 (z, x, -y)
    {{ 0,  0,  1, -1,  0,  0,  0,  1,  0}}, // 31 (z, -x, y)
    {{ 0, -1,  0,  0,  0, -1, -1,  0,  0}}, // 32 (-y, -z, -x)
    {{ 0,  1,  0,  0,  0, -1,  1,  0,  0}}, // 33 (y, -z, x)
    {{ 0, -1,  0,  0,  0,  1,  1,  0,  0}}, // 34 (-y, z, x)
    {{ 0,  1,  0,  0,  0,  1, -1,  0,  0}}, // 35 (y, z, -x)
    {{ 0, -1,  0, -1,  0,  0,  0,  0,  1}}, // 36 (-y, -x, z)
    {{ 0,  1,  0,  1,  0,  0,  0,  0,  1}}, // 37 (y, x, z)
    {{ 0, -1,  0,  1,  0,  0,  0,  0, -1}}, // 38 (-y, x, -z)
    {{ 0,  1,  0, -1,  0,  0,  0,  0, -1}}, // 39 (y, -x, -z)
    {{-1,  0,  0,  0,  0, -1,  0,  1,  0}}, // 40 (-x, -z, y)
    {{ 1,  0,  0,  0,  0, -1,  0, -1,  0}}, // 41 (x, -z, -y)
    {{ 1,  0,  0,  0,  0,  1,  0,  1,  0}}, // 42 (x, z, y)
    {{-1,  0,  0,  0,  0,  1,  0, -1,  0}}, // 43 (-x, z, -y)
    {{ 0,  0, -1,  0, -1,  0,  1,  0,  0}}, // 44 (-z, -y, x)
    {{ 0,  0, -1,  0,  1,  0, -1,  0,  0}}, // 45 (-z, y, -x)
    {{ 0,  0,  1,  0, -1,  0, -1,  0,  0}}, // 46 (z, -y, -x)
    {{ 0,  0,  1,  0,  1,  0,  1,  0,  0}}, // 47 (z, y, x)
};

// The elements of Oh that map the tetrahedral steps onto themselves: the twelve rotations
// shared with Oh (same order), then the twelve improper ones.
const Matrix3 TETRAHEDRAL_GROUP[24] = {
    {{ 1,  0,  0,  0,  1,  0,  0,  0,  1}}, // 0 (x, y, z)
    {{-1,  0,  0,  0, -1,  0,  0,  0,  1}}, // 1 (-x, -y, z)
    {{-1,  0,  0,  0,  1,  0,  0,  0, -1}}, // 2 (-x, y, -z)
    {{ 1,  0,  0,  0, -1,  0,  0,  0, -1}}, // 3 (x, -y, -z)
    {{ 0,  0,  1,  1,  0,  0,  0,  1,  0}}, // 4 (z, x, y)
    {{ 0,  0,  1, -1,  0,  0,  0, -1,  0}}, // 5 (z, -x, -y)
    {{ 0,  0, -1, -1,  0,  0,  0,  1,  0}}, // 6 (-z, -x, y)
    {{ 0,  0, -1,  1,  0,  0,  0, -1,  0}}, // 7 (-z, x, -y)
    {{ 0,  1,  0,  0,  0,  1,  1,  0,  0}}, // 8 (y, z, x)
    {{ 0, -1,  0,  0,  0,  1, -1,  0,  0}}, // 9 (-y, z, -x)
    {{ 0,  1,  0,  0,  0, -1, -1,  0,  0}}, // 10 (y, -z, -x)
    {{ 0, -1,  0,  0,  0, -1,  1,  0,  0}}, // 11 (-y, -z, x)
    {{ 0,  1,  0,  1,  0,  0,  0,  0,  1}}, // 12 (y, x, z)
    {{ 0, -1,  0, -1,  0,  0,  0,  0,  1}}, // 13 (-y, -x, z)
    {{ 0,  1,  0, -1,  0,  0,  0,  0, -1}}, // 14 (y, -x, -z)
    {{ 0, -1,  0,  1,  0,  0,  0,  0, -1}}, // 15 (-y, x, -z)
    {{ 1,  0,  0,  0,  0,  1,  0,  1,  0}}, // 16 (x, z, y)
    {{-1,  0,  0,  0,  0,  1,  0, -1,  0}}, // 17 (-x, z, -y)
    {{-1,  0,  0,  0,  0, -1,  0,  1,  0}}, // 18 (-x, -z, y)
    {{ 1,  0,  0,  0,  0, -1,  0, -1,  0}}, // 19 (x, -z, -y)
    {{ 0,  0,  1,  0,  1,  0,  1,  0,  0}}, // 20 (z, y, x)
    {{ 0,  0,  1,  0, -1,  0, -1,  0,  0}}, // 21 (z, -y, -x)
    {{ 0,  0, -1,  0,  1,  0, -1,  0,  0}}, // 22 (-z, y, -x)
    {{ 0,  0, -1,  0, -1,  0,  1,  0,  0}}, // 23 (-z, -y, x)
};
// clang-format on

const Matrix3 &random_element(const SymmetryGroup &group, Rng &rng) {
  return group.elements[rng.uniform(0, group.elements.size())];
}

Matrix3 product(const Matrix3 &a, const Matrix3 &b) {
  Matrix3 c;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      c.m[3 * i + j] =
          a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    }
  }
  return c;
}

Matrix3 transpose(const Matrix3 &a) {
  return {{a.m[0], a.m[3], a.m[6], a.m[1], a.m[4], a.m[7], a.m[2], a.m[5], a.m[8]}};
}

GroupTable::GroupTable(const SymmetryGroup &group) {
  const std::size_t n = std::min(group.elements.size(), MAX_ELEMENTS);
  std::uint8_t by_code[72];
  std::fill(std::begin(by_code), std::end(by_code), std::uint8_t{0});
  for (std::size_t i = 0; i < n; ++i) {
    forms_.push_back(SignedPermutation(group.elements[i]));
    by_code[forms_[i].code()] = static_cast<std::uint8_t>(i);
    if (group.elements[i] == Matrix3{}) {
      identity_ = static_cast<std::uint8_t>(i);
    }
  }
  const auto index = [&](const Matrix3 &m) { return by_code[SignedPermutation(m).code()]; };
  for (std::size_t a = 0; a < n; ++a) {
    transposes_[a] = index(vexa::transpose(group.elements[a]));
    for (std::size_t b = 0; b < n; ++b) {
      products_[a][b] = index(vexa::product(group.elements[a], group.elements[b]));
    }
  }
}

} // namespace vexa
