// Contact costs over canonical walks: whether the members of a walk's orbit under the lattice's
// symmetries share its contact energy bit for bit, and how far apart their energies can lie
// where they may not.
#pragma once

#include "cost.hpp"
#include "lattice.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexa {

// A symmetry permutes and negates the axes of a walk. Negation is exact in scaled coordinates,
// so a member of an orbit has each pair's three squared axis differences, but adds them in
// another order, which can round to the other side of the contact limit. A lattice offset is
// ambiguous when, over the positions in the walks' box and the axis orders, its squared distance
// lies on both sides of the limit; where none is, every member of an orbit has the contacts of
// its canonical walk, added in the same order.
class ContactOrbits {
public:
  enum class Mode : std::uint8_t {
    Uniform, // every member's energy is the canonical walk's, bit for bit
    Expand,  // members may differ: bound them, expand those that could win
    Plain,   // no usable bound (non-finite squares or energies): search every walk
  };

  ContactOrbits(const ContactEnergyCost &cost, std::uint64_t n, const Lattice &lattice,
                double scale);

  Mode mode() const { return mode_; }

  // In Expand mode, for a walk of n points: 0 when every member of its orbit has its energy bit
  // for bit (no pair with a nonzero energy whose contact depends on the order of the axes), else
  // a bound of how far a member's energy lies from the walk's, rounding of both sums included.
  double spread(const Walk &walk) const;

private:
  bool ambiguous(LatticePoint offset) const {
    const auto axis = [this](std::int32_t d) { return static_cast<std::size_t>(d < 0 ? -d : d); };
    return ambiguous_[(axis(offset.x) * span_ + axis(offset.y)) * span_ + axis(offset.z)] != 0;
  }

  bool order_matters(LatticePoint a, LatticePoint b) const;

  const ContactEnergyCost &cost_;
  std::size_t n_;
  double scale_;
  std::size_t kmin_;
  std::size_t span_ = 0;                 // per axis: offsets 0 .. span - 1 in absolute value
  std::vector<unsigned char> ambiguous_; // by absolute offset
  double rounding_ = 0.0;                // bound of the rounding of one sum, twice
  Mode mode_ = Mode::Uniform;
};

} // namespace vexa
