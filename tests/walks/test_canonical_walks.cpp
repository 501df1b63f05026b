// Symmetry reduction of the walk search, against brute force: the plain search's walks, each
// mapped by every element of the group and the image that comes first in the plain order taken
// as its canonical form. The filter must let through exactly those canonical forms, each once,
// in the plain order, with orbit sizes that add up to the published walk counts, also below any
// prefix.
#include "canonical_walks.hpp"

#include "stop.hpp"
#include "walk_checks.hpp"
#include "walk_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vexa {
namespace {

using testing_support::kind_name;

int determinant(const Matrix3 &a) {
  const int *m = a.m;
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Lexicographic, for maps keyed by walks.
struct WalkLess {
  bool operator()(const Walk &a, const Walk &b) const {
    const auto key = [](const LatticePoint &p) { return std::tuple(p.x, p.y, p.z); };
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [&key](const LatticePoint &p, const LatticePoint &q) { return key(p) < key(q); });
  }
};
using Positions = std::map<Walk, std::size_t, WalkLess>;

// The plain search's walks in its order.
std::vector<Walk> plain_walks(const Lattice &lattice, std::size_t n) {
  struct Collect {
    const WalkSearch *search;
    std::vector<Walk> walks;
    void leaf() { walks.push_back(search->path()); }
  };
  WalkSearch search(lattice, n);
  Collect collect{&search, {}};
  search.run(collect);
  return collect.walks;
}

struct Orbit {
  Walk canonical;
  std::uint64_t size = 0;
};

// Brute force: per walk, the images under the chosen elements; the one of least index in the
// plain order is canonical, the distinct images are its orbit.
std::vector<Orbit> brute_force_orbits(const Lattice &lattice, Symmetries symmetries,
                                      const std::vector<Walk> &walks) {
  Positions position;
  for (std::size_t i = 0; i < walks.size(); ++i) {
    position[walks[i]] = i;
  }
  std::vector<Orbit> orbits;
  for (const Walk &walk : walks) {
    std::set<std::size_t> images;
    for (const Matrix3 &g : lattice.group.elements) {
      if (symmetries == Symmetries::Rotations && determinant(g) < 0) {
        continue;
      }
      Walk image;
      for (const LatticePoint &p : walk) {
        image.push_back(apply(g, p));
      }
      const auto found = position.find(image);
      EXPECT_NE(found, position.end()) << "an image is not a walk of the lattice";
      if (found != position.end()) {
        images.insert(found->second);
      }
    }
    if (walks[*images.begin()] == walk) {
      orbits.push_back({walk, images.size()});
    }
  }
  return orbits;
}

// Records what the filter lets through, and checks that it sees every placement it is shown
// taken back in order.
struct Inner {
  const WalkSearch *search = nullptr;
  const CanonicalWalks<Inner &> *filter = nullptr;
  std::size_t depth = 0; // points shown and not yet taken back, below the last
  std::vector<Orbit> seen;
  std::string error;

  void place(std::size_t m, LatticePoint) {
    if (m + 1 < search->points()) {
      if (m != depth) {
        error = "point " + std::to_string(m) + " shown over " + std::to_string(depth);
      }
      depth = m + 1;
    }
  }
  void unplace(std::size_t m) {
    if (m + 1 != depth) {
      error = "point " + std::to_string(m) + " taken back at " + std::to_string(depth);
    }
    depth = m;
  }
  void leaf() { seen.push_back({search->path(), filter->orbit_size()}); }
};

std::vector<Orbit> filtered(const Lattice &lattice, const StepOrbits &orbits, std::size_t n,
                            const Walk &prefix) {
  WalkSearch search(lattice, n);
  Inner inner;
  CanonicalWalks<Inner &> filter(orbits, inner, n);
  inner.search = &search;
  inner.filter = &filter;
  EXPECT_TRUE(search.start(prefix));
  search.run(filter);
  EXPECT_EQ(inner.error, "");
  EXPECT_EQ(inner.depth, 0U) << "placements left shown";
  return inner.seen;
}

::testing::AssertionResult same(const std::vector<Orbit> &got, const std::vector<Orbit> &want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure()
           << got.size() << " walks let through, " << want.size() << " canonical";
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].canonical != want[i].canonical || got[i].size != want[i].size) {
      return ::testing::AssertionFailure()
             << "walk " << i << ": orbit of " << got[i].size << " let through, "
             << (got[i].canonical == want[i].canonical ? "same walk" : "another walk")
             << " with an orbit of " << want[i].size << " expected";
    }
  }
  return ::testing::AssertionSuccess();
}

struct Case {
  LatticeKind kind;
  Symmetries symmetries;
  std::size_t n;
  std::size_t order;
};

// Short walks: the brute force maps every walk by every element (the sanitizer runs too).
const Case CASES[] = {
    {LatticeKind::Cubic, Symmetries::All, 6, 48},
    {LatticeKind::Cubic, Symmetries::Rotations, 5, 24},
    {LatticeKind::Fcc, Symmetries::All, 4, 48},
    {LatticeKind::Fcc, Symmetries::Rotations, 4, 24},
    {LatticeKind::Bcc, Symmetries::All, 5, 48},
    {LatticeKind::Bcc, Symmetries::Rotations, 5, 24},
    {LatticeKind::Tetrahedral, Symmetries::All, 8, 24},
    {LatticeKind::Tetrahedral, Symmetries::Rotations, 8, 12},
};

std::string describe(const Case &c) {
  return std::string(kind_name(c.kind)) +
         (c.symmetries == Symmetries::All ? " all elements" : " rotations") +
         " n=" + std::to_string(c.n);
}

TEST(CanonicalWalks, EveryOrbitOnceWithItsSize) {
  for (const Case &c : CASES) {
    SCOPED_TRACE(describe(c));
    const Lattice lattice = make_lattice(c.kind);
    const StepOrbits orbits(lattice, c.symmetries);
    EXPECT_EQ(orbits.order(), c.order);
    for (std::size_t n = 1; n <= c.n; ++n) {
      SCOPED_TRACE("walks of " + std::to_string(n));
      const std::vector<Walk> walks = plain_walks(lattice, n);
      ASSERT_EQ(walks.size(), testing_support::published_walk_count(c.kind, n));
      const std::vector<Orbit> want = brute_force_orbits(lattice, c.symmetries, walks);
      const std::vector<Orbit> got = filtered(lattice, orbits, n, {LatticePoint{}});
      EXPECT_TRUE(same(got, want));
      std::uint64_t covered = 0;
      for (const Orbit &o : got) {
        covered += o.size;
      }
      EXPECT_EQ(covered, walks.size());
    }
  }
}

// Below each canonical prefix (found by a filtered search of the prefix's length) the filter
// gives the canonical walks that start with it; together they are all the canonical walks. A
// prefix that is not canonical has none.
TEST(CanonicalWalks, BelowPrefixesTheCanonicalWalksSplit) {
  for (const Case &c : CASES) {
    SCOPED_TRACE(describe(c));
    const Lattice lattice = make_lattice(c.kind);
    const StepOrbits orbits(lattice, c.symmetries);
    const std::vector<Orbit> whole = filtered(lattice, orbits, c.n, {LatticePoint{}});
    for (std::size_t length = 2; length < c.n; ++length) {
      SCOPED_TRACE("prefixes of " + std::to_string(length));
      std::vector<Orbit> joined;
      for (const Orbit &prefix : filtered(lattice, orbits, length, {LatticePoint{}})) {
        const std::vector<Orbit> below = filtered(lattice, orbits, c.n, prefix.canonical);
        joined.insert(joined.end(), below.begin(), below.end());
      }
      EXPECT_TRUE(same(joined, whole));
    }
    // The plain order's last walk of three points comes after the other members of its orbit.
    const std::vector<Walk> walks = plain_walks(lattice, 3);
    EXPECT_TRUE(filtered(lattice, orbits, c.n, walks.back()).empty());
  }
}

TEST(CanonicalWalks, OrbitMembersAreTheImagesInPlainOrder) {
  for (const Case &c : CASES) {
    SCOPED_TRACE(describe(c));
    const Lattice lattice = make_lattice(c.kind);
    const StepOrbits orbits(lattice, c.symmetries);
    const std::size_t n = std::min<std::size_t>(c.n, 5);
    const std::vector<Walk> walks = plain_walks(lattice, n);
    Positions position;
    for (std::size_t i = 0; i < walks.size(); ++i) {
      position[walks[i]] = i;
    }
    std::size_t covered = 0;
    for (const Orbit &o : filtered(lattice, orbits, n, {LatticePoint{}})) {
      const std::vector<Walk> members = orbit_members(orbits, o.canonical);
      ASSERT_EQ(members.size(), o.size);
      EXPECT_EQ(members.front(), o.canonical);
      for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        EXPECT_LT(position.at(members[i]), position.at(members[i + 1]));
        EXPECT_TRUE(orbits.precedes(members[i], members[i + 1]));
        EXPECT_FALSE(orbits.precedes(members[i + 1], members[i]));
      }
      covered += members.size();
    }
    EXPECT_EQ(covered, walks.size());
  }
}

// An element that does not map the step table onto itself is refused: the full octahedral group
// on the tetrahedral lattice's steps.
TEST(CanonicalWalks, GroupMustKeepTheSteps) {
  Lattice wrong = make_lattice(LatticeKind::Tetrahedral);
  wrong.group = SymmetryGroup{OCTAHEDRAL_GROUP};
  EXPECT_THROW(StepOrbits(wrong, Symmetries::All), Stop);
  EXPECT_THROW(StepOrbits(wrong, Symmetries::Rotations), Stop);
  for (const LatticeKind kind :
       {LatticeKind::Tetrahedral, LatticeKind::Fcc, LatticeKind::Bcc, LatticeKind::Cubic}) {
    SCOPED_TRACE(kind_name(kind));
    EXPECT_NO_THROW(StepOrbits(make_lattice(kind), Symmetries::All));
  }
}

} // namespace
} // namespace vexa
