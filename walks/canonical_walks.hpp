// Symmetry reduction of the walk search: of every orbit of walks under a group of lattice
// symmetries that fix the first point, only the member met first in enumeration order (the
// canonical walk) is let through, and the size of its orbit is known at its leaf.
#pragma once

#include "lattice.hpp"
#include "symmetry_group.hpp"
#include "walk_search.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexa {

// Which elements of the lattice's group act: all of them (they keep pair distances), or the
// proper rotations (they keep the RMSD after superposition as well).
enum class Symmetries : std::uint8_t { All, Rotations };

// The group's action on the step table: per step, the elements that map it to a step the search
// tries earlier (a higher index), and those that fix it. Elements are bits of a 64-bit mask.
class StepOrbits {
public:
  static constexpr std::size_t MAX_ELEMENTS = 48;
  static constexpr int NO_STEP = -1;

  // Throws Stop when an element does not map either row of the step table onto itself.
  StepOrbits(const Lattice &lattice, Symmetries symmetries);

  std::size_t order() const { return elements_.size(); }
  std::uint64_t all() const { return all_; }
  const Matrix3 &element(std::size_t i) const { return elements_[i]; }
  // Index of the step in its row of the step table, or NO_STEP. The tetrahedral rows hold no
  // common vector, so the vector alone tells the row.
  int step_index(LatticePoint step) const {
    if (step.x < -1 || step.x > 1 || step.y < -1 || step.y > 1 || step.z < -1 || step.z > 1) {
      return NO_STEP;
    }
    return index_[static_cast<std::size_t>((step.x + 1) * 9 + (step.y + 1) * 3 + (step.z + 1))];
  }
  std::uint64_t earlier(int step) const { return earlier_[static_cast<std::size_t>(step)]; }
  std::uint64_t fixing(int step) const { return fixing_[static_cast<std::size_t>(step)]; }

  // True when walk a (from the same first point as b, of the same length) comes before b in
  // enumeration order: at the first point where they part, a took the step of higher index.
  bool precedes(const Walk &a, const Walk &b) const;

private:
  std::vector<Matrix3> elements_;
  std::uint64_t all_ = 0;
  std::array<int, 27> index_{};
  std::array<std::uint64_t, MAX_NEIGHBOURS> earlier_{};
  std::array<std::uint64_t, MAX_NEIGHBOURS> fixing_{};
};

// Every walk of the group's orbit of `walk` (images of all elements about the first point), each
// once, in enumeration order.
std::vector<Walk> orbit_members(const StepOrbits &orbits, const Walk &walk);

// What a canonical walk's leaf counts for: its whole orbit (searches that stand for every walk),
// or itself (searches that count the walks they score).
enum class LeafCount : std::uint8_t { Orbit, Walk };

// A visitor that shows `inner` only canonical walks. Per depth it keeps the stabilizer of the
// points placed (the elements that map each of them to itself); a new point whose step some
// element of it maps to an earlier step starts only walks whose image under that element comes
// first, so its subtree is cut before `inner` sees it. It works below any prefix, whose points
// the search places through place() as well. Inner is a visitor type (held by value) or a
// reference to one.
template <typename Inner> class CanonicalWalks {
public:
  CanonicalWalks(const StepOrbits &orbits, Inner inner, std::uint64_t n,
                 LeafCount count = LeafCount::Orbit)
      : orbits_(orbits), inner_(std::forward<Inner>(inner)),
        stabilizer_(static_cast<std::size_t>(n)), points_(static_cast<std::size_t>(n)),
        shown_(static_cast<std::size_t>(n)), count_(count) {}

  std::remove_reference_t<Inner> &inner() { return inner_; }

  Subtree place(std::size_t m, LatticePoint p) {
    std::uint64_t kept = orbits_.all();
    if (m > 0) {
      kept = stabilizer_[m - 1];
      // Once only the identity is left, every walk below is canonical. (std::has_single_bit
      // becomes a library call on targets without a popcount instruction, at every point.)
      if ((kept & (kept - 1)) != 0) {
        const int step = orbits_.step_index(p - points_[m - 1]);
        if ((kept & orbits_.earlier(step)) != 0) {
          shown_[m] = 0;
          return Subtree::Skip;
        }
        kept &= orbits_.fixing(step);
      }
    }
    stabilizer_[m] = kept;
    points_[m] = p;
    shown_[m] = 1;
    if constexpr (requires { inner_.place(m, p); }) {
      if constexpr (std::is_same_v<decltype(inner_.place(m, p)), Subtree>) {
        return inner_.place(m, p);
      } else {
        inner_.place(m, p);
      }
    }
    return Subtree::Enter;
  }

  void unplace(std::size_t m) {
    if constexpr (requires { inner_.unplace(m); }) {
      if (shown_[m] != 0) {
        inner_.unplace(m);
      }
    }
  }

  decltype(auto) leaf() {
    if constexpr (requires { inner_.leaf(); }) {
      return inner_.leaf();
    }
  }

  void end_siblings() {
    if constexpr (requires { inner_.end_siblings(); }) {
      inner_.end_siblings();
    }
  }

  // Passed on, for inner visitors with work left after a run.
  void finish() requires requires(std::remove_reference_t<Inner> &i) { i.finish(); }
  { inner_.finish(); }

  // At a leaf: the number of distinct walks in the canonical walk's orbit, |G| / |stabilizer|.
  std::uint64_t orbit_size() const {
    return orbits_.order() / static_cast<std::uint64_t>(std::popcount(stabilizer_.back()));
  }

  // At a leaf: the walks it counts for.
  std::uint64_t leaf_weight() const { return count_ == LeafCount::Orbit ? orbit_size() : 1; }

private:
  const StepOrbits &orbits_;
  Inner inner_;
  std::vector<std::uint64_t> stabilizer_; // after point m: the elements fixing points 0..m
  Walk points_;
  std::vector<unsigned char> shown_; // whether inner saw point m's last placement
  LeafCount count_;
};

} // namespace vexa
