// The pivot chain's walk held as points, an attempt moving the shorter side of the pivot: with
// a persistent site index (IndexedWalk), or, on short walks, compared with every unmoved point
// through packed coordinates (PairwiseWalk), which is quicker there than any hashing.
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

  explicit SiteIndex(const std::vector<LatticePoint> &points) : SiteIndex(points.size()) {
    rebuild(points);
  }

  bool crowded() const { return used_ > slots_.size() / 2; }

  // The occupancy interface of ShorterSideWalk (below): before_attempt; try_claim, which
  // records p as the candidate site of point `mover` of the moving side [lo, hi) and says
  // whether no unmoved point sits there; and commit, once the side [lo, hi) has moved.
  void before_attempt(const std::vector<LatticePoint> &points) {
    if (crowded()) {
      rebuild(points);
    }
  }
  bool try_claim(LatticePoint p, std::uint32_t mover, std::uint32_t lo, std::uint32_t hi,
                 const std::vector<LatticePoint> &points) {
    return claim(p, mover, lo, hi, points) == NO_POINT;
  }
  // The moved side's new sites were recorded while they were checked.
  void commit(std::size_t, std::size_t) {}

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

// Sites packed into 32 bits, ten bits per coordinate modulo 1024, and a new site compared with
// the packed sites of every unmoved point. Where two points of a walk differ by less than 1024
// on each axis (see fits), equal packings are equal sites. The comparisons have no branch and
// no dependent load: on short walks they beat a hash probe.
class PackedSites {
public:
  // Whether every two points of a walk of n points differ by less than 1024 on each axis on a
  // lattice of this step reach.
  static bool fits(std::uint64_t n, std::int32_t reach) {
    return n <= 1 || (n - 1) * static_cast<std::uint64_t>(reach) < 1024;
  }

  explicit PackedSites(const std::vector<LatticePoint> &points)
      : keys_(points.size()), moved_(points.size()) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      keys_[i] = pack(points[i]);
    }
  }

  void before_attempt(const std::vector<LatticePoint> &) {}

  // The side [lo, hi) moves; the unmoved points are those on the other side of it.
  bool try_claim(LatticePoint p, std::uint32_t mover, std::uint32_t lo, std::uint32_t hi,
                 const std::vector<LatticePoint> &) {
    const std::uint32_t key = pack(p);
    moved_[mover] = key;
    return lo == 0 ? !any_equal(keys_.data() + hi, keys_.size() - hi, key)
                   : !any_equal(keys_.data(), lo, key);
  }

  void commit(std::size_t lo, std::size_t hi) {
    std::copy(moved_.begin() + static_cast<std::ptrdiff_t>(lo),
              moved_.begin() + static_cast<std::ptrdiff_t>(hi),
              keys_.begin() + static_cast<std::ptrdiff_t>(lo));
  }

private:
  static std::uint32_t pack(LatticePoint p) {
    constexpr std::uint32_t low = 1023;
    return (detail::unsigned_bits(p.x) & low) | (detail::unsigned_bits(p.y) & low) << 10 |
           (detail::unsigned_bits(p.z) & low) << 20;
  }

  // Every key is compared: no early exit keeps the loop vectorised.
  static bool any_equal(const std::uint32_t *keys, std::size_t count, std::uint32_t key) {
    std::uint32_t hit = 0;
    for (std::size_t i = 0; i < count; ++i) {
      hit |= keys[i] == key ? 1U : 0U;
    }
    return hit != 0;
  }

  std::vector<std::uint32_t> keys_;
  std::vector<std::uint32_t> moved_; // packed candidate sites of the side being moved
};

// The walk held as points with plain point i = frame (points[i] - points[0]). A move of the
// plain tail by m about site k is, held, a move of the tail by c = frame^T m frame, or of the
// head by c^T with frame becoming frame c; either keeps every distance, so the decision is
// the plain move's, and only the shorter side moves. Moved points are checked, nearest the
// pivot first, against the unmoved ones by the occupancy: a SiteIndex or PackedSites.
template <typename Occupancy> class ShorterSideWalk {
public:
  ShorterSideWalk(const Walk &start, const GroupTable &table_)
      : table(table_), frame(table.identity()), points(start), moved(start.size()), sites(points) {}

  // k + 1 < points.size(); m is not the identity.
  bool pivot(std::size_t k, std::uint8_t m) {
    sites.before_attempt(points);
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
      if (!sites.try_claim(moved[j], static_cast<std::uint32_t>(j), lo, hi, points)) {
        return false;
      }
    }
    std::copy(moved.begin() + static_cast<std::ptrdiff_t>(k + 1), moved.end(),
              points.begin() + static_cast<std::ptrdiff_t>(k + 1));
    sites.commit(k + 1, n);
    return true;
  }

  bool move_head(std::size_t k, std::uint8_t m) {
    const SiteMove move(table.form(table.transpose(m)), points[k]);
    const auto hi = static_cast<std::uint32_t>(k);
    for (std::size_t j = k; j-- > 0;) {
      moved[j] = move(points[j]);
      if (!sites.try_claim(moved[j], static_cast<std::uint32_t>(j), 0, hi, points)) {
        return false;
      }
    }
    std::copy(moved.begin(), moved.begin() + static_cast<std::ptrdiff_t>(k), points.begin());
    sites.commit(0, k);
    frame = table.product(frame, m);
    return true;
  }

  const GroupTable &table;
  std::uint8_t frame;
  std::vector<LatticePoint> points;
  std::vector<LatticePoint> moved; // candidate sites of the side being moved
  Occupancy sites;
};

using IndexedWalk = ShorterSideWalk<SiteIndex>;
using PairwiseWalk = ShorterSideWalk<PackedSites>;

} // namespace vexa::indexed_walk
