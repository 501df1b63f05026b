// Exhaustive minimisation split over threads: the same walk, bit for bit, as on one thread on
// every lattice, for contact costs with ties, signed zeros and NaNs and for RMSD fits whose
// models tie; where the search is split, and where it stays on one thread.
#include "../walks/walk_checks.hpp"
#include "minimize.hpp"
#include "plain_minimize.hpp"

#include "enumeration.hpp"
#include "stop.hpp"
#include "subtree_split.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vexa {
namespace {

using testing_support::bits;
using testing_support::kind_name;

// The shortest walks each lattice splits over threads.
struct Size {
  LatticeKind kind;
  std::uint64_t n;
};
constexpr Size SIZES[] = {{LatticeKind::Tetrahedral, 12},
                          {LatticeKind::Cubic, 8},
                          {LatticeKind::Bcc, 7},
                          {LatticeKind::Fcc, 6}};

ContactEnergyTable table_of(const std::string &letters, double same, double other) {
  ContactEnergyTable table;
  for (const char a : letters) {
    for (const char b : letters) {
      table[static_cast<char32_t>(a)][static_cast<char32_t>(b)] = a == b ? same : other;
    }
  }
  return table;
}

// An ideal helix trace, 3.8 apart: no lattice walk fits it exactly.
Structure helix(std::uint64_t n) {
  Structure model;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double t = 1.745 * static_cast<double>(i);
    model.push_back({2.3 * std::cos(t), 2.3 * std::sin(t), 1.5 * static_cast<double>(i)});
  }
  return model;
}

// Where the search is split: native costs on enough walks, never a Python or Lua cost, which
// need the calling thread; and then enough subtrees for every thread.
TEST(MinimizeThreads, SplitOnlyNativeCostsOnEnoughWalks) {
  const ContactEnergyTable table = table_of("HP", -1.0, 0.0);
  const Lattice cubic = make_lattice(LatticeKind::Cubic);
  const CostFunction contact = make_contact_energy_cost(table, "HPPHHPHP", 1, 7.8);
  const CostFunction lua = make_lua_cost("cost", "function cost(s, c) return 0 end", "HPPHHPHP");
  // Non-reversing walks: 6 * 5^6 = 93750 for 8 points, 18750 for 7.
  EXPECT_EQ(minimize_prefix_length(cubic, 8, contact, 1), 0U);
  EXPECT_EQ(minimize_prefix_length(cubic, 7, contact, 2), 0U);
  EXPECT_EQ(minimize_prefix_length(cubic, 8, lua, 2), 0U);
  EXPECT_NE(minimize_prefix_length(cubic, 8, contact, 2), 0U);
  for (const Size &size : SIZES) {
    const Lattice lattice = make_lattice(size.kind);
    const CostFunction rmsd = RmsdCost{prepare_ground_truth({helix(size.n)})};
    for (const unsigned threads : {2U, 7U}) {
      SCOPED_TRACE(std::string(kind_name(size.kind)) + ", threads " + std::to_string(threads));
      const std::uint64_t length = minimize_prefix_length(lattice, size.n, rmsd, threads);
      ASSERT_GE(length, 2U);
      ASSERT_LE(length + 2, size.n); // every subtree still holds walks of several points
      const std::size_t prefixes = subtree_prefixes(lattice, length).size();
      EXPECT_TRUE(prefixes >= 16 * threads || length + 2 == size.n) << prefixes;
    }
  }
}

TEST(MinimizeThreads, ContactCostSameWalkAsOneThread) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    ContactEnergyTable table;
  };
  const Case cases[] = {
      // Few distinct energies: most walks tie, the first in enumeration order must win.
      {"ties", table_of("HP", -1.0, 0.0)},
      // No energy but zeros: -0.0 sums beat +0.0 ones in the total order.
      {"signed zeros", table_of("HP", -0.0, 0.0)},
      // A contact of unequal letters makes the cost NaN: positive NaN loses to every number.
      {"positive NaN", table_of("HP", -1.0, nan)},
      // Negative NaN is the least value of all: the first walk with such a contact wins.
      {"negative NaN", table_of("HP", 0.5, -nan)},
  };
  for (const Size &size : SIZES) {
    const std::string sequence = std::string("HPPHHPHPPHHPHH").substr(0, size.n);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(kind_name(size.kind)) + ", " + c.name);
      const auto run = [&](unsigned threads) {
        return bits(minimize(size.n, make_contact_energy_cost(c.table, sequence, 1, 7.8), size.kind,
                             false, 3.8, nullptr, threads));
      };
      const std::vector<std::uint64_t> one = run(1);
      ASSERT_EQ(one.size(), 3 * size.n);
      EXPECT_EQ(run(2), one);
      EXPECT_EQ(run(7), one);
    }
  }
}

// With a shared best the threads cut against each other's walks: a walk that ties must still
// never be cut, so models that tie (copies, or a lattice walk whose rotated images all fit it
// exactly) keep the first walk of the enumeration.
TEST(MinimizeThreads, RmsdSameWalkAsOneThread) {
  for (const Size &size : SIZES) {
    const Lattice lattice = make_lattice(size.kind);
    const Walk zigzag = [&] {
      WalkEnumerator walks(lattice, size.n);
      for (int skip = 0; skip < 1000; ++skip) {
        walks.next();
      }
      return *walks.next();
    }();
    const Structure on_lattice = to_structure(zigzag, coordinate_scale(lattice, 3.8));
    const struct {
      const char *name;
      GroundTruth models;
    } cases[] = {
        {"helix", {helix(size.n)}},
        {"two equal models", {helix(size.n), helix(size.n)}},
        {"lattice walk", {on_lattice}},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(kind_name(size.kind)) + ", " + c.name);
      const auto run = [&](unsigned threads) {
        return bits(minimize(size.n, RmsdCost{prepare_ground_truth(c.models)}, size.kind, false,
                             3.8, nullptr, threads));
      };
      const std::vector<std::uint64_t> one = run(1);
      ASSERT_EQ(one.size(), 3 * size.n);
      EXPECT_EQ(run(2), one);
      EXPECT_EQ(run(7), one);
    }
  }
}

// A contact cost built for another length fails at its first walk with the cost's own message:
// the walks are scored one by one, on every thread, and the message is the single thread's.
TEST(MinimizeThreads, FailingCostStopsWithTheOneThreadMessage) {
  const ContactEnergyTable table = table_of("HP", -1.0, 0.0);
  std::vector<std::string> messages;
  for (const unsigned threads : {1U, 2U, 7U}) {
    try {
      minimize(8, make_contact_energy_cost(table, "HPPHHPH", 1, 7.8), LatticeKind::Cubic, false,
               3.8, nullptr, threads);
      ADD_FAILURE() << "no stop with " << threads << " threads";
    } catch (const Stop &stop) {
      messages.emplace_back(stop.message());
    }
  }
  ASSERT_EQ(messages.size(), 3U);
  EXPECT_FALSE(messages[0].empty());
  EXPECT_EQ(messages[1], messages[0]);
  EXPECT_EQ(messages[2], messages[0]);
}

} // namespace
} // namespace vexa
