// The contact-energy minimisation over one walk per symmetry orbit, against the plain search
// (every walk scored, first least picked): the same walk bit for bit on all four lattices, with
// contact limits exactly at lattice distances (where members of an orbit can differ in the last
// bits), kmin 0 and 3, constant, -0.0 and NaN energies; and the progress line still counts every
// walk.
#include "../walks/walk_checks.hpp"
#include "../walks/walk_counts.hpp"
#include "contact_orbits.hpp"
#include "fd_capture.hpp"
#include "fitting_chains.hpp"
#include "minimize.hpp"
#include "plain_minimize.hpp"

#include "canonical_walks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vexa {
namespace {

using testing_support::bits;
using testing_support::kind_name;
using testing_support::plain_minimize;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr LatticeKind KINDS[] = {LatticeKind::Tetrahedral, LatticeKind::Fcc, LatticeKind::Bcc,
                                 LatticeKind::Cubic};

// Walk lengths that keep the plain search quick on each lattice.
std::uint64_t length_for(LatticeKind kind) {
  switch (kind) {
  case LatticeKind::Tetrahedral:
    return 9;
  case LatticeKind::Fcc:
    return 5;
  case LatticeKind::Bcc:
    return 6;
  case LatticeKind::Cubic:
    break;
  }
  return 7;
}

// Lattice distances at arc length 3.8: one, two and three cubic steps apart diagonally, two
// steps straight, and two face diagonals.
const double LATTICE_DISTANCES[] = {3.8, 3.8 * std::sqrt(2.0), 3.8 * std::sqrt(3.0), 7.6,
                                    3.8 * std::sqrt(8.0)};

// Inexact decimals of both signs over six letters: many walks share a multiset of contacts, so
// the winner depends on the rounding of each addition.
ContactEnergyTable mixed_table() {
  const double energies[] = {0.1, -0.7, 0.3, -0.2, -1.1, 0.6};
  const std::u32string letters = U"ACDEFG";
  ContactEnergyTable table;
  for (std::size_t a = 0; a < letters.size(); ++a) {
    for (std::size_t b = 0; b < letters.size(); ++b) {
      table[letters[a]][letters[b]] = energies[(a * 5 + b * 3) % 6] * (a == b ? 1e-3 : 1.0);
    }
  }
  return table;
}

std::string sequence_for(std::uint64_t n) { return std::string("GFEDCAGFEDCA").substr(0, n); }

std::string describe(LatticeKind kind, double dmax, std::uint64_t kmin) {
  return std::string(kind_name(kind)) + " dmax " + std::to_string(dmax) + " kmin " +
         std::to_string(kmin);
}

TEST(ContactOrbits, ModeFollowsTheLimitAndTheEnergies) {
  const ContactEnergyTable table = mixed_table();
  ContactEnergyTable with_nan = table;
  with_nan[U'D'][U'C'] = NaN; // D comes before C in the sequence
  struct Case {
    const char *name;
    LatticeKind kind;
    double dmax;
    const ContactEnergyTable &energies;
    double arc_length;
    ContactOrbits::Mode mode;
  };
  using Mode = ContactOrbits::Mode;
  const Case cases[] = {
      // The cubic distances near 7.8 are 7.6 and sqrt(5) 3.8 = 8.497: far on both sides.
      {"between lattice distances", LatticeKind::Cubic, 7.8, table, 3.8, Mode::Uniform},
      // 3.8 a - 3.8 b with b - a = 2 is 7.6 or an ulp off it, by position.
      {"at two steps", LatticeKind::Cubic, 7.6, table, 3.8, Mode::Expand},
      {"at two steps, a NaN energy", LatticeKind::Cubic, 7.6, with_nan, 3.8, Mode::Plain},
      {"between, a NaN energy", LatticeKind::Cubic, 7.8, with_nan, 3.8, Mode::Uniform},
      {"no contact at all", LatticeKind::Cubic, NaN, table, 3.8, Mode::Uniform},
      {"infinite arc length", LatticeKind::Cubic, 7.8, table,
       std::numeric_limits<double>::infinity(), Mode::Plain},
      // At arc length 1 the cubic coordinates are integers: every square is exact.
      {"integer coordinates", LatticeKind::Cubic, 2.0, table, 1.0, Mode::Uniform},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Lattice lattice = make_lattice(c.kind);
    const std::uint64_t n = 8;
    const ContactEnergyCost cost = make_contact_energy_cost(c.energies, sequence_for(n), 1, c.dmax);
    const ContactOrbits orbits(cost, n, lattice, coordinate_scale(lattice, c.arc_length));
    EXPECT_EQ(static_cast<int>(orbits.mode()), static_cast<int>(c.mode));
  }
}

TEST(MinimizeOrbits, ContactAtLatticeDistancesEqualsThePlainSearch) {
  const ContactEnergyTable table = mixed_table();
  std::size_t expanded = 0;
  for (const LatticeKind kind : KINDS) {
    const std::uint64_t n = length_for(kind);
    const Lattice lattice = make_lattice(kind);
    for (const double dmax : LATTICE_DISTANCES) {
      for (const std::uint64_t kmin : {0U, 3U}) {
        SCOPED_TRACE(describe(kind, dmax, kmin));
        const ContactEnergyCost cost = make_contact_energy_cost(table, sequence_for(n), kmin, dmax);
        const ContactOrbits orbits(cost, n, lattice, coordinate_scale(lattice, 3.8));
        expanded += orbits.mode() == ContactOrbits::Mode::Expand ? 1 : 0;
        EXPECT_EQ(bits(minimize(n, cost, kind, false, 3.8)),
                  bits(plain_minimize(n, cost, kind, 3.8)));
      }
    }
  }
  EXPECT_GT(expanded, 0U) << "no case reached the members' expansion";
}

// Lattice points of a structure made at this scale.
Walk walk_of(const Structure &structure, double scale) {
  Walk walk;
  for (const Vec3 &p : structure) {
    walk.push_back({static_cast<std::int32_t>(std::lround(p.x / scale)),
                    static_cast<std::int32_t>(std::lround(p.y / scale)),
                    static_cast<std::int32_t>(std::lround(p.z / scale))});
  }
  return walk;
}

// The one energy is that of the first and last residues, on fcc at sqrt(7) steps, the limit an ulp
// below 3.8 sqrt(7) (the lesser of the sums the pair can get): whether the pair is in contact
// depends on the order in which its three squared axis differences are added, so it is in contact
// in some members of an orbit and not in others, and the winner is a member that is not its
// orbit's canonical walk.
TEST(MinimizeOrbits, AMemberOtherThanTheCanonicalWalkWins) {
  ContactEnergyTable table;
  const std::string sequence = "ACDEF";
  for (const char a : sequence) {
    for (const char b : sequence) {
      table[static_cast<char32_t>(a)][static_cast<char32_t>(b)] = a == 'A' && b == 'F' ? -1.0 : 0.0;
    }
  }
  const ContactEnergyCost cost = make_contact_energy_cost(table, sequence, 1, 10.053854982045442);
  const Lattice lattice = make_lattice(LatticeKind::Fcc);
  const Structure expected = plain_minimize(5, cost, LatticeKind::Fcc, 3.8);
  const Walk winner = walk_of(expected, coordinate_scale(lattice, 3.8));
  ASSERT_NE(orbit_members(StepOrbits(lattice, Symmetries::All), winner).front(), winner);
  EXPECT_EQ(bits(minimize(5, cost, LatticeKind::Fcc, false, 3.8)), bits(expected));
}

// Every walk costs the same (no pair in contact, all-zero or all -0.0 energies: the sums are
// +0.0), so the plain search's first walk wins; -0.0 beside other values, and NaN of either
// sign, which wins (negative) or loses (positive) against every number.
TEST(MinimizeOrbits, SpecialEnergiesEqualThePlainSearch) {
  struct Case {
    const char *name;
    double diagonal; // E(a, a)
    double other;    // every other pair, as in mixed_table() when NaN
    std::uint64_t kmin;
  };
  const Case cases[] = {
      {"all zero", 0.0, 0.0, 1},         {"all -0.0", -0.0, -0.0, 1},
      {"no pair", 0.5, 0.5, 50},         {"-0.0 beside mixed", -0.0, NaN, 1},
      {"NaN beside mixed", NaN, 1.0, 2}, {"-NaN beside mixed", -NaN, 1.0, 2},
  };
  for (const Case &c : cases) {
    ContactEnergyTable table = mixed_table();
    for (auto &[a, row] : table) {
      for (auto &[b, energy] : row) {
        if (a == b) {
          energy = c.diagonal;
        } else if (!std::isnan(c.other)) {
          energy = c.other;
        }
      }
    }
    for (const LatticeKind kind : KINDS) {
      for (const double dmax : {7.6, 7.8}) {
        SCOPED_TRACE(std::string(c.name) + " " + describe(kind, dmax, c.kmin));
        const std::uint64_t n = length_for(kind);
        const ContactEnergyCost cost =
            make_contact_energy_cost(table, sequence_for(n), c.kmin, dmax);
        EXPECT_EQ(bits(minimize(n, cost, kind, false, 3.8)),
                  bits(plain_minimize(n, cost, kind, 3.8)));
      }
    }
  }
}

// Split over threads, the subtrees are those of canonical prefixes: the same walk as the plain
// search, also where the members are expanded (which stays on one thread).
TEST(MinimizeOrbits, ThreadsEqualThePlainSearch) {
  const ContactEnergyTable table = mixed_table();
  struct Case {
    LatticeKind kind;
    std::uint64_t n; // long enough to split
  };
  for (const Case c : {Case{LatticeKind::Cubic, 8}, Case{LatticeKind::Bcc, 7}}) {
    for (const double dmax : {7.6, 7.8}) {
      SCOPED_TRACE(describe(c.kind, dmax, 1));
      const ContactEnergyCost cost = make_contact_energy_cost(table, sequence_for(c.n), 1, dmax);
      EXPECT_EQ(bits(minimize(c.n, cost, c.kind, false, 3.8, nullptr, 2)),
                bits(plain_minimize(c.n, cost, c.kind, 3.8)));
    }
  }
}

// The RMSD search over one walk per orbit of the proper rotations, split over threads, against
// the plain search: windows of ubiquitin (1D3Z model 1, and model 3 beside it) and a random
// chain, whose rotated fits differ only by rounding.
TEST(MinimizeOrbits, RmsdOnThreadsEqualsThePlainSearch) {
  using namespace testing_support;
  struct Case {
    const char *name;
    LatticeKind kind;
    GroundTruth models;
  };
  const Case cases[] = {
      {"1D3Z 1-8", LatticeKind::Cubic, {window(UBIQUITIN_1_14, 0, 8)}},
      {"1D3Z 3-10, models 1 and 3",
       LatticeKind::Cubic,
       {window(UBIQUITIN_1_14, 2, 8), window(UBIQUITIN_1_14_MODEL_3, 2, 8)}},
      {"1D3Z 23-29 helix", LatticeKind::Bcc, {window(UBIQUITIN_23_34, 0, 7)}},
      {"1D3Z 1-6, models 1 and 3",
       LatticeKind::Fcc,
       {window(UBIQUITIN_1_14, 0, 6), window(UBIQUITIN_1_14_MODEL_3, 0, 6)}},
      {"random chain", LatticeKind::Tetrahedral, {random_chain(12, 31)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + c.name);
    const std::uint64_t n = c.models[0].size();
    EXPECT_EQ(
        bits(minimize(n, RmsdCost{prepare_ground_truth(c.models)}, c.kind, false, 3.8, nullptr, 2)),
        bits(plain_minimize(n, RmsdCost{prepare_ground_truth(c.models)}, c.kind, 3.8)));
  }
}

// A walk found through its orbit still counts the whole orbit: the final count is the number of
// walks (OEIS, walk_counts.hpp), where the members share a value and where they are expanded.
TEST(MinimizeOrbits, ProgressCountsEveryWalk) {
  const ContactEnergyTable table = mixed_table();
  struct Case {
    LatticeKind kind;
    std::uint64_t n;
    unsigned threads;
  };
  const Case cases[] = {
      {LatticeKind::Tetrahedral, 8, 1}, {LatticeKind::Fcc, 4, 1},   {LatticeKind::Bcc, 5, 1},
      {LatticeKind::Cubic, 6, 1},       {LatticeKind::Cubic, 8, 2},
  };
  for (const Case &c : cases) {
    for (const double dmax : {7.6, 7.8}) {
      SCOPED_TRACE(describe(c.kind, dmax, 1) + " threads " + std::to_string(c.threads));
      testing::StderrCapture err;
      minimize(c.n, make_contact_energy_cost(table, sequence_for(c.n), 1, dmax), c.kind, true, 3.8,
               nullptr, c.threads);
      const std::string count =
          std::to_string(testing_support::published_walk_count(c.kind, c.n)) + "it [";
      EXPECT_NE(err.text().find(count), std::string::npos) << err.text();
    }
  }
}

} // namespace
} // namespace vexa
