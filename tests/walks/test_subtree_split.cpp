// Splitting a walk search by prefix: the prefixes are the distinct beginnings of the longer
// walks in the order those walks come, and their length gives every thread enough subtrees.
#include "subtree_split.hpp"

#include "enumeration.hpp"
#include "walk_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexa {
namespace {

using testing_support::kind_name;

constexpr LatticeKind KINDS[] = {LatticeKind::Tetrahedral, LatticeKind::Fcc, LatticeKind::Bcc,
                                 LatticeKind::Cubic};

TEST(SubtreeSplit, PrefixesComeInTheOrderOfTheWalksBelowThem) {
  for (const LatticeKind kind : KINDS) {
    for (const std::uint64_t length : {1U, 2U, 3U}) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ", length " + std::to_string(length));
      const Lattice lattice = make_lattice(kind);
      std::vector<Walk> beginnings;
      WalkEnumerator walks(lattice, 5);
      while (const Walk *walk = walks.next()) {
        const Walk head(walk->begin(), walk->begin() + static_cast<std::ptrdiff_t>(length));
        if (beginnings.empty() || beginnings.back() != head) {
          beginnings.push_back(head);
        }
      }
      EXPECT_EQ(subtree_prefixes(lattice, length), beginnings);
    }
  }
}

TEST(SubtreeSplit, PrefixLengthGivesEveryThreadEnoughSubtrees) {
  struct Case {
    LatticeKind kind;
    std::uint64_t n;
    unsigned threads;
    std::uint64_t length;
  };
  // Non-reversing prefixes: cubic 6 * 5^(d-2), fcc 12 * 11^(d-2); 32 wanted per thread.
  const Case cases[] = {
      {LatticeKind::Cubic, 20, 1, 0}, // one thread: no split
      {LatticeKind::Cubic, 3, 2, 0},  // too short to split
      {LatticeKind::Cubic, 4, 2, 2},  // capped: two points below every prefix
      {LatticeKind::Cubic, 20, 2, 4}, // 150 >= 64 > 30
      {LatticeKind::Cubic, 20, 7, 5}, // 750 >= 224 > 150
      {LatticeKind::Cubic, 6, 7, 4},  // capped at n - 2
      {LatticeKind::Fcc, 20, 2, 3},   // 132 >= 64 > 12
      {LatticeKind::Fcc, 20, 64, 5},  // 14520 >= 2048 > 1452
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + ", n " + std::to_string(c.n) + ", threads " +
                 std::to_string(c.threads));
    EXPECT_EQ(split_prefix_length(make_lattice(c.kind), c.n, c.threads), c.length);
  }
}

TEST(SubtreeSplit, CanonicalPrefixesGrowUntilEveryThreadHasItsShare) {
  // About one prefix in 48 is canonical: the plain length leaves two threads a handful.
  struct Case {
    LatticeKind kind;
    std::uint64_t n;
    unsigned threads;
  };
  const Case cases[] = {{LatticeKind::Cubic, 13, 2},
                        {LatticeKind::Fcc, 10, 2},
                        {LatticeKind::Tetrahedral, 16, 7},
                        {LatticeKind::Cubic, 7, 7}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + ", n " + std::to_string(c.n) + ", threads " +
                 std::to_string(c.threads));
    const Lattice lattice = make_lattice(c.kind);
    const StepOrbits orbits(lattice, Symmetries::All);
    const std::uint64_t start = split_prefix_length(lattice, c.n, c.threads);
    const std::vector<Walk> prefixes = balanced_prefixes(lattice, c.n, start, c.threads, &orbits);
    ASSERT_FALSE(prefixes.empty());
    const std::uint64_t length = prefixes.front().size();
    EXPECT_GE(length, start);
    EXPECT_TRUE(prefixes.size() >= PREFIXES_PER_THREAD * c.threads || length + 2 == c.n)
        << prefixes.size() << " prefixes of " << length << " points";
    EXPECT_EQ(prefixes, subtree_prefixes(lattice, length, &orbits));
    // Without orbits the plain length already gives enough.
    EXPECT_EQ(balanced_prefixes(lattice, c.n, start, c.threads), subtree_prefixes(lattice, start));
  }
}

} // namespace
} // namespace vexa
