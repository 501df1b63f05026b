// The walk search: below a prefix it visits exactly the walks that begin with the prefix, in the
// order of the whole search; a skipped point drops exactly the walks below it; the visitor sees
// every placement undone; pausing and restarting leave no marks behind.
#include "walk_search.hpp"

#include "walk_checks.hpp"
#include "walk_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexa {
namespace {

using testing_support::kind_name;

// The completions of `prefix` to walks of n points, written the plain way: recursion over the
// neighbours in reverse step order and a linear scan for repeated sites.
void complete(const Lattice &lattice, std::size_t n, Walk &path, std::vector<Walk> &out) {
  if (path.size() == n) {
    out.push_back(path);
    return;
  }
  const Neighbours next = neighbours(lattice, path.back());
  for (std::size_t i = next.size(); i-- > 0;) {
    if (std::find(path.begin(), path.end(), next[i]) != path.end()) {
      continue;
    }
    path.push_back(next[i]);
    complete(lattice, n, path, out);
    path.pop_back();
  }
}

std::vector<Walk> plain_completions(const Lattice &lattice, const Walk &prefix, std::size_t n) {
  std::vector<Walk> out;
  Walk path = prefix;
  complete(lattice, n, path, out);
  return out;
}

// Records what the search shows and checks that every placement is undone in order.
struct Recorder {
  const WalkSearch *search = nullptr;
  std::function<bool(std::size_t, LatticePoint)> skip = [](std::size_t, LatticePoint) {
    return false;
  };
  Walk placed; // the visitor's own view of the branch
  std::vector<Walk> leaves;
  std::size_t sibling_groups = 0;
  std::string error;

  Subtree place(std::size_t m, LatticePoint p) {
    // The last point replaces its sibling without being removed first.
    const bool sibling = m + 1 == search->points() && placed.size() == m + 1;
    if (m != placed.size() && !sibling) {
      error = "point " + std::to_string(m) + " placed over a branch of " +
              std::to_string(placed.size());
    }
    placed.resize(m);
    placed.push_back(p);
    return skip(m, p) ? Subtree::Skip : Subtree::Enter;
  }
  void unplace(std::size_t m) {
    const bool below_last = m + 2 == placed.size() && placed.size() == search->points();
    if (m + 1 != placed.size() && !below_last) {
      error = "point " + std::to_string(m) + " removed from a branch of " +
              std::to_string(placed.size());
    }
    placed.resize(m);
  }
  void leaf() {
    if (placed != search->path()) {
      error = "leaf with a path the visitor was not shown";
    }
    leaves.push_back(search->path());
  }
  void end_siblings() { ++sibling_groups; }
};

std::vector<Walk> run_below(const Lattice &lattice, const Walk &prefix, std::size_t n,
                            Recorder &recorder) {
  WalkSearch search(lattice, n);
  recorder.search = &search;
  EXPECT_TRUE(search.start(prefix));
  EXPECT_FALSE(search.run(recorder));
  EXPECT_EQ(recorder.error, "");
  // Everything placed was taken back, down to the prefix's first point.
  EXPECT_TRUE(recorder.placed.size() <= 1 && (recorder.placed.empty() || n == 1))
      << recorder.placed.size() << " points still placed";
  EXPECT_FALSE(search.run(recorder)) << "a finished search stays finished";
  return recorder.leaves;
}

// Walks of n points and the same search from every prefix of length d that occurs: each run
// gives the contiguous slice of the whole order, and the slices in turn give the whole order.
TEST(WalkSearch, PrefixSubtreesAreSlicesOfTheWholeOrder) {
  struct Case {
    LatticeKind kind;
    std::size_t n;
    std::size_t d;
  };
  const Case cases[] = {
      {LatticeKind::Cubic, 5, 1},       {LatticeKind::Cubic, 5, 2},
      {LatticeKind::Cubic, 5, 3},       {LatticeKind::Cubic, 5, 4},
      {LatticeKind::Cubic, 5, 5},       {LatticeKind::Cubic, 1, 1},
      {LatticeKind::Tetrahedral, 8, 3}, {LatticeKind::Tetrahedral, 8, 4},
      {LatticeKind::Fcc, 4, 2},         {LatticeKind::Bcc, 5, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " n=" + std::to_string(c.n) +
                 " d=" + std::to_string(c.d));
    const Lattice lattice = make_lattice(c.kind);
    const std::vector<Walk> whole = plain_completions(lattice, {LatticePoint{}}, c.n);
    ASSERT_FALSE(whole.empty());
    std::vector<Walk> joined;
    std::size_t subtrees = 0;
    for (std::size_t begin = 0; begin < whole.size(); ++subtrees) {
      const Walk prefix(whole[begin].begin(),
                        whole[begin].begin() + static_cast<std::ptrdiff_t>(c.d));
      std::size_t end = begin;
      while (end < whole.size() && std::equal(prefix.begin(), prefix.end(), whole[end].begin())) {
        ++end;
      }
      Recorder recorder;
      const std::vector<Walk> below = run_below(lattice, prefix, c.n, recorder);
      ASSERT_EQ(below, std::vector<Walk>(whole.begin() + static_cast<std::ptrdiff_t>(begin),
                                         whole.begin() + static_cast<std::ptrdiff_t>(end)))
          << "subtree " << subtrees << " ending at " << testing_support::describe(prefix.back());
      joined.insert(joined.end(), below.begin(), below.end());
      begin = end;
    }
    EXPECT_EQ(joined, whole);
    EXPECT_GT(subtrees, c.d == 1 ? 0U : 1U);
  }
}

// Prefixes away from the origin: an odd tetrahedral start takes the opposite steps first, and a
// walk too long for the occupancy grid is searched with the site set.
TEST(WalkSearch, PrefixesAnywhereMatchThePlainSearch) {
  struct Case {
    const char *name;
    LatticeKind kind;
    Walk prefix;
    std::size_t n;
  };
  Walk rod;
  for (std::int32_t i = 0; i < 88; ++i) {
    rod.push_back({0, 0, -i});
  }
  const Case cases[] = {
      {"tetrahedral odd start", LatticeKind::Tetrahedral, {{1, 0, 0}}, 6},
      {"tetrahedral odd start, two points", LatticeKind::Tetrahedral, {{1, 0, 0}, {2, -1, -1}}, 7},
      {"cubic far start", LatticeKind::Cubic, {{1000, -7, 3}}, 5},
      {"fcc odd start", LatticeKind::Fcc, {{1, 0, 0}}, 3},
      {"cubic rod of 88, 90 points", LatticeKind::Cubic, rod, 90},
      {"cubic rod of 88, 91 points", LatticeKind::Cubic, rod, 91},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Lattice lattice = make_lattice(c.kind);
    const std::vector<Walk> expected = plain_completions(lattice, c.prefix, c.n);
    ASSERT_FALSE(expected.empty());
    Recorder recorder;
    EXPECT_EQ(run_below(lattice, c.prefix, c.n, recorder), expected);
  }
}

// With no skips, one sibling group per walk of n - 1 points (every one has its last point's
// candidates tried, even where none fits); a walk of one point is its own group.
TEST(WalkSearch, OneSiblingGroupPerParentWalk) {
  struct Case {
    LatticeKind kind;
    std::size_t n;
  };
  const Case cases[] = {{LatticeKind::Cubic, 1},
                        {LatticeKind::Cubic, 2},
                        {LatticeKind::Cubic, 6},
                        {LatticeKind::Tetrahedral, 7},
                        {LatticeKind::Bcc, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " n=" + std::to_string(c.n));
    Recorder recorder;
    EXPECT_EQ(run_below(make_lattice(c.kind), {LatticePoint{}}, c.n, recorder).size(),
              testing_support::published_walk_count(c.kind, c.n));
    EXPECT_EQ(recorder.sibling_groups,
              c.n == 1 ? 1 : testing_support::published_walk_count(c.kind, c.n - 1));
  }
}

// A visitor that skips point m at site p drops exactly the walks through p at m.
TEST(WalkSearch, SkippingDropsExactlyTheSubtree) {
  struct Case {
    const char *name;
    LatticeKind kind;
    std::size_t n;
    std::function<bool(std::size_t, LatticePoint)> skip;
  };
  const Case cases[] = {
      {"first step along -z", LatticeKind::Cubic, 6,
       [](std::size_t m, LatticePoint p) {
         return m == 1 && p == LatticePoint{0, 0, -1};
       }},
      {"every point with x > 0", LatticeKind::Cubic, 6,
       [](std::size_t, LatticePoint p) { return p.x > 0; }},
      {"last points on the plane z = 0", LatticeKind::Cubic, 5,
       [](std::size_t m, LatticePoint p) { return m == 4 && p.z == 0; }},
      {"the origin: nothing at all", LatticeKind::Fcc, 3,
       [](std::size_t m, LatticePoint) { return m == 0; }},
      {"third points on odd sites", LatticeKind::Tetrahedral, 7,
       [](std::size_t m, LatticePoint p) { return m == 2 && is_odd_site(p); }},
      {"second points with y < 0", LatticeKind::Bcc, 4,
       [](std::size_t m, LatticePoint p) { return m == 1 && p.y < 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Lattice lattice = make_lattice(c.kind);
    std::vector<Walk> expected;
    for (const Walk &walk : plain_completions(lattice, {LatticePoint{}}, c.n)) {
      bool through = false;
      for (std::size_t m = 0; m < walk.size() && !through; ++m) {
        through = c.skip(m, walk[m]);
      }
      if (!through) {
        expected.push_back(walk);
      }
    }
    Recorder recorder;
    recorder.skip = c.skip;
    EXPECT_EQ(run_below(lattice, {LatticePoint{}}, c.n, recorder), expected);
  }
}

TEST(WalkSearch, RejectsPrefixesThatAreNotWalks) {
  struct Case {
    const char *name;
    LatticeKind kind;
    Walk prefix;
    std::size_t n;
  };
  const Case cases[] = {
      {"empty", LatticeKind::Cubic, {}, 3},
      {"longer than the walks", LatticeKind::Cubic, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 2},
      {"not a step", LatticeKind::Cubic, {{0, 0, 0}, {1, 1, 0}}, 3},
      {"a repeated site", LatticeKind::Cubic, {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, 4},
      {"an even step from an odd tetrahedral site",
       LatticeKind::Tetrahedral,
       {{0, 0, 0}, {-1, 1, 1}, {-2, 2, 2}},
       4},
      {"any prefix of a 0-point walk", LatticeKind::Cubic, {{0, 0, 0}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WalkSearch search(make_lattice(c.kind), c.n);
    EXPECT_FALSE(search.start(c.prefix));
    Recorder recorder;
    recorder.search = &search;
    EXPECT_FALSE(search.run(recorder));
    EXPECT_TRUE(recorder.leaves.empty());
    EXPECT_TRUE(recorder.placed.empty());
  }
}

// Leaving a run (paused, or by an exception from the visitor) and starting again gives the same
// walks as a fresh search: no site stays marked. Both occupancy kinds: the grid and the site set.
TEST(WalkSearch, RestartAfterAnAbandonedRun) {
  struct Pauser {
    std::size_t leaves = 0;
    std::size_t pause_at = 0;
    bool throw_instead = false;
    AfterLeaf leaf() {
      if (++leaves < pause_at) {
        return AfterLeaf::Continue;
      }
      if (throw_instead) {
        throw std::runtime_error("visitor failed");
      }
      return AfterLeaf::Pause;
    }
  };
  struct Case {
    std::size_t n;
    Walk prefix;
    std::size_t pause_at;
    bool throw_instead;
  };
  Walk rod;
  for (std::int32_t i = 0; i < 95; ++i) {
    rod.push_back({0, 0, -i});
  }
  const Case cases[] = {{5, {{0, 0, 0}}, 40, false},
                        {5, {{0, 0, 0}}, 40, true},
                        {98, rod, 30, false},
                        {98, rod, 30, true}};
  const Lattice lattice = make_lattice(LatticeKind::Cubic);
  for (const Case &c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + (c.throw_instead ? " throwing" : " pausing"));
    WalkSearch search(lattice, c.n);
    ASSERT_TRUE(search.start(c.prefix));
    Pauser pauser{0, c.pause_at, c.throw_instead};
    if (c.throw_instead) {
      EXPECT_THROW(search.run(pauser), std::runtime_error);
    } else {
      EXPECT_TRUE(search.run(pauser));
      EXPECT_EQ(pauser.leaves, c.pause_at);
    }
    ASSERT_TRUE(search.start(c.prefix));
    Recorder recorder;
    recorder.search = &search;
    EXPECT_FALSE(search.run(recorder));
    EXPECT_EQ(recorder.leaves, plain_completions(lattice, c.prefix, c.n));
  }
}

} // namespace
} // namespace vexa
