// IndexedWalk: the pivot chain's walk held as points with a persistent site index, quicker on
// short walks: an attempt moves the shorter side of the pivot.
#pragma once

#include "lattice.hpp"
#include "symmetry_group.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

// Types of this representation only, kept out of the library's namespace.
namespace vexa::indexed_walk {

// The move c + m (p - c) about pivot c, with its constant part folded into one offset.
struct SiteMove {
  SiteMove(const SignedPermutation &m_, LatticePoint pivot) : m(m_) {
    const std::uint32_t none[3] = {0, 0, 0};
    const LatticePoint shift = pivot - m(pivot, none);
    offset[0] = detail::unsigned_bits(shift.x);
    offset[1] = detail::unsigned_bits(shift.y);
    offset[2] = detail::unsigned_bits(shift.z);
  }

  LatticePoint operator()(LatticePoint p) const { return m(p, offset); }

  const SignedPermutation &m;
  std::uint32_t offset[3];
};

inline constexpr std::uint32_t NO_POINT = std::numeric_limits<std::uint32_t>::max();

// Site -> walk index, open addressing with linear probing. An entry (site, i) counts only
// while points[i] == site, so a moved point's old entry dies without being erased, and a move
// can record its new sites while it is checked: they come true only if it is committed. Dead
// entries are overwritten in place; the table is rebuilt once half of it is in use.
class SiteIndex {
public:
  explicit SiteIndex(std::size_t points) {
    // Half full at most between attempts, and an attempt moves at most half the walk, so a
    // probe always meets an empty slot; the room above n live entries sets how often dead
    // entries force a rebuild.
    const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16 * points, 16));
    slots_.resize(capacity);
    mask_ = capacity - 1;
    shift_ = 64 - std::countr_zero(capacity);
  }

  bool crowded() const { return used_ > slots_.size() / 2; }

  void rebuild(const std::vector<LatticePoint> &points) {
    // All bits set is an empty slot: index NO_POINT.
    std::memset(static_cast<void *>(slots_.data()), 0xff, slots_.size() * sizeof(Slot));
    used_ = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      std::size_t at = home(points[i]);
      while (slots_[at].index != NO_POINT) {
        at = (at + 1) & mask_;
      }
      slots_[at] = {points[i], static_cast<std::uint32_t>(i)};
      ++used_;
    }
  }

  // For point `mover` of the side [lo, hi) about to move to p: the index of a point outside
  // the side that sits at p (a collision), or else NO_POINT after recording (p, mover).
  std::uint32_t claim(LatticePoint p, std::uint32_t mover, std::uint32_t lo, std::uint32_t hi,
                      const std::vector<LatticePoint> &points) {
    std::size_t at = home(p);
    std::size_t reusable = slots_.size();
    for (;; at = (at + 1) & mask_) {
      const Slot &slot = slots_[at];
      if (slot.index == NO_POINT) {
        break;
      }
      // Entries of the moving side are kept: the side's old sites are still occupied and its
      // new ones are being recorded.
      if (slot.index >= lo && slot.index < hi) {
        continue;
      }
      if (slot.site == p) {
        if (points[slot.index] == p) {
          return slot.index;
        }
        if (reusable == slots_.size()) {
          reusable = at;
        }
      } else if (reusable == slots_.size() && !(points[slot.index] == slot.site)) {
        reusable = at;
      }
    }
    if (reusable == slots_.size()) {
      reusable = at;
      ++used_;
    }
    slots_[reusable] = {p, mover};
    return NO_POINT;
  }

private:
  struct Slot {
    LatticePoint site;
    std::uint32_t index = NO_POINT;
  };

  std::size_t home(LatticePoint p) const {
    const std::uint64_t h = std::uint64_t{detail::unsigned_bits(p.x)} * 0x9e3779b97f4a7c15ULL ^
                            std::uint64_t{detail::unsigned_bits(p.y)} * 0xc2b2ae3d27d4eb4fULL ^
                            std::uint64_t{detail::unsigned_bits(p.z)} * 0x165667b19e3779f9ULL;
    return static_cast<std::size_t>(h >> shift_);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  int shift_ = 0;
  std::size_t used_ = 0;
};

// The walk held as points with plain point i = frame (points[i] - points[0]). A move of the
// plain tail by m about site k is, held, a move of the tail by c = frame^T m frame, or of the
// head by c^T with frame becoming frame c; either keeps every distance, so the decision is
// the plain move's, and only the shorter side moves. Moved points are checked against a
// persistent site index, nearest the pivot first.
class IndexedWalk {
public:
  IndexedWalk(const Walk &start, const GroupTable &table_)
      : table(table_), frame(table.identity()), points(start), moved(start.size()),
        sites(start.size()) {
    sites.rebuild(points);
  }

  // k + 1 < points.size(); m is not the identity.
  bool pivot(std::size_t k, std::uint8_t m) {
    if (sites.crowded()) {
      sites.rebuild(points);
    }
    const std::uint8_t held = table.product(table.transpose(frame), table.product(m, frame));
    return points.size() - 1 - k <= k ? move_tail(k, held) : move_head(k, held);
  }

  void materialise(Walk &out) const {
    if (points.empty()) {
      return;
    }
    const SiteMove to_plain(table.form(frame), points[0]);
    const LatticePoint origin = to_plain(points[0]);
    for (std::size_t i = 0; i < points.size(); ++i) {
      out[i] = to_plain(points[i]) - origin;
    }
  }

private:
  // Both sides are self-avoiding on their own, so only moved points against unmoved ones need
  // checking; collisions cluster at the pivot.
  bool move_tail(std::size_t k, std::uint8_t m) {
    const SiteMove move(table.form(m), points[k]);
    const std::size_t n = points.size();
    const auto lo = static_cast<std::uint32_t>(k + 1);
    const auto hi = static_cast<std::uint32_t>(n);
    for (std::size_t j = k + 1; j < n; ++j) {
      moved[j] = move(points[j]);
      if (sites.claim(moved[j], static_cast<std::uint32_t>(j), lo, hi, points) != NO_POINT) {
        return false;
      }
    }
    std::copy(moved.begin() + static_cast<std::ptrdiff_t>(k + 1), moved.end(),
              points.begin() + static_cast<std::ptrdiff_t>(k + 1));
    return true;
  }

  bool move_head(std::size_t k, std::uint8_t m) {
    const SiteMove move(table.form(table.transpose(m)), points[k]);
    const auto hi = static_cast<std::uint32_t>(k);
    for (std::size_t j = k; j-- > 0;) {
      moved[j] = move(points[j]);
      if (sites.claim(moved[j], static_cast<std::uint32_t>(j), 0, hi, points) != NO_POINT) {
        return false;
      }
    }
    std::copy(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(k), points.begin());
    frame = table.product(frame, m);
    return true;
  }

  const GroupTable &table;
  std::uint8_t frame;
  std::vector<LatticePoint> points;
  std::vector<LatticePoint> moved; // candidate sites of the side being moved
  SiteIndex sites;
};

} // namespace vexa::indexed_walk
