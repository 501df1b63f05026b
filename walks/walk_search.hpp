// WalkSearch: the depth-first search over the self-avoiding walks of n points, in enumeration
// order (from each point the steps are tried last first; a site already on the path cuts the
// branch), from the origin or below any given prefix, with a visitor that sees every point
// placed and removed and may skip the subtree below a point or pause at a complete walk.
#pragma once

#include "lattice.hpp"
#include "site_set.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace vexa {

// A visitor's answer on a placed point: search the walks below it, or pass them over.
enum class Subtree : std::uint8_t { Enter, Skip };
// A visitor's answer on a complete walk: go on, or return from run() with the walk on the path.
enum class AfterLeaf : std::uint8_t { Continue, Pause };

// The visitor's members, each optional (found at compile time, so calls inline):
//   place(m, p)    point m of the path is now p; may answer a Subtree (a skipped last point
//                  gets no leaf).
//   unplace(m)     point m < n - 1 leaves the path: once after every place(m, ...) of such a
//                  point, skipped or not, including the prefix's points when the run ends.
//   leaf()         path() holds a complete walk; may answer an AfterLeaf.
//   end_siblings() the walks that differ from each other only in their last point are done:
//                  after the last point's candidates from one parent (even if none fitted).
// Nothing is allocated per node.
class WalkSearch {
public:
  // A search over walks of n points; it starts below the origin (the whole tree) until start()
  // says otherwise. A search for 0 points finds nothing.
  WalkSearch(const Lattice &lattice, std::uint64_t n);

  // Sets the walks to visit: those that begin with `prefix` (1 to n points from any site), in
  // the order in which the whole search from prefix[0] visits them. False, and nothing to
  // visit, when the prefix is empty, longer than n, not a walk of neighbour steps or not
  // self-avoiding. Abandons an unfinished run (paused, or left by an exception from its
  // visitor) without telling the visitor.
  bool start(std::span<const LatticePoint> prefix);

  // Visits the walks still to come; true when the visitor paused (a later run resumes after
  // that walk), false once the search is done (and on every later call until start()).
  template <typename Visitor> bool run(Visitor &visitor) {
    switch (phase_) {
    case Phase::Done:
      return false;
    case Phase::Fresh: {
      phase_ = Phase::Running;
      std::size_t placed = 0;
      const bool entered = enter_prefix(visitor, placed);
      depth_ = placed;
      if (base_ == n_) {
        // The prefix is itself a complete walk, the only one below it.
        if (entered && leaf(visitor)) {
          return true;
        }
        end_siblings(visitor);
        finish(visitor, placed);
        return false;
      }
      if (!entered) {
        finish(visitor, placed);
        return false;
      }
      pending_[depth_] = static_cast<int>(step_count_);
      break;
    }
    case Phase::Running:
      if (base_ == n_) {
        end_siblings(visitor);
        finish(visitor, base_);
        return false;
      }
      break;
    }
    const bool paused = grid_.empty() ? search<false>(visitor) : search<true>(visitor);
    if (!paused) {
      finish(visitor, base_);
    }
    return paused;
  }

  // The current branch: its first points are placed, all n once leaf() is called.
  const Walk &path() const { return path_; }
  // Every point of a walk lies within this of its first point on each axis.
  std::int32_t radius() const { return static_cast<std::int32_t>(radius_); }
  std::uint64_t points() const { return n_; }

private:
  enum class Phase : std::uint8_t { Fresh, Running, Done };
  static constexpr std::int64_t MAX_GRID_SIDE = 161; // at most 4 MiB of marks (n <= 81)

  template <typename V> static Subtree place(V &v, std::size_t m, LatticePoint p) {
    if constexpr (requires { v.place(m, p); }) {
      if constexpr (std::is_same_v<decltype(v.place(m, p)), Subtree>) {
        return v.place(m, p);
      } else {
        v.place(m, p);
      }
    }
    return Subtree::Enter;
  }
  template <typename V> static void unplace(V &v, std::size_t m) {
    if constexpr (requires { v.unplace(m); }) {
      v.unplace(m);
    }
  }
  // True when the visitor pauses.
  template <typename V> static bool leaf(V &v) {
    if constexpr (requires { v.leaf(); }) {
      if constexpr (std::is_same_v<decltype(v.leaf()), AfterLeaf>) {
        return v.leaf() == AfterLeaf::Pause;
      } else {
        v.leaf();
      }
    }
    return false;
  }
  template <typename V> static void end_siblings(V &v) {
    if constexpr (requires { v.end_siblings(); }) {
      v.end_siblings();
    }
  }

  // Grid cell of a point within radius of the start.
  std::int64_t cell_of(LatticePoint p) const {
    const auto axis = [this](std::int32_t c, std::int32_t s) {
      return static_cast<std::int64_t>(c) - s + radius_;
    };
    return (axis(p.x, start_.x) * side_ + axis(p.y, start_.y)) * side_ + axis(p.z, start_.z);
  }

  void clear(std::size_t m) {
    if (grid_.empty()) {
      occupied_.erase_last(slots_[m]);
    } else {
      grid_[static_cast<std::size_t>(cells_[m])] = 0;
    }
  }

  // Places the prefix; false when the visitor skipped the subtree of the last point placed.
  template <typename V> bool enter_prefix(V &v, std::size_t &placed) {
    for (std::size_t i = 0; i < base_; ++i) {
      path_[i] = prefix_[i];
      if (grid_.empty()) {
        slots_[i] = occupied_.insert(prefix_[i]);
      } else {
        cells_[i] = cell_of(prefix_[i]);
        grid_[static_cast<std::size_t>(cells_[i])] = 1;
      }
      placed = i + 1;
      if (place(v, i, prefix_[i]) == Subtree::Skip) {
        return false;
      }
    }
    return true;
  }

  // Undoes the first `placed` points (and the visitor's view of them) and ends the run.
  template <typename V> void finish(V &v, std::size_t placed) {
    for (std::size_t i = placed; i-- > 0;) {
      if (i + 1 < n_) {
        unplace(v, i);
      }
      clear(i);
    }
    phase_ = Phase::Done;
  }

  template <bool UseGrid, typename V> bool search(V &v) {
    // Locals, so the visitor's calls do not force the search's state back to memory.
    const std::size_t last = n_ - 1;
    const std::size_t base = base_;
    const int step_count = static_cast<int>(step_count_);
    LatticePoint *const path = path_.data();
    int *const pending = pending_.data(); // steps still to try for point m, counted down
    std::int64_t *const cells = cells_.data();
    unsigned char *const grid = grid_.data();
    std::size_t m = depth_;
    for (;;) {
      if (m == last) {
        // Most placements are last points, which are never marked: their candidates in one pass.
        const std::size_t parity = (last - 1) & 1;
        const LatticePoint from = path[last - 1];
        for (int direction = pending[last]; direction-- > 0;) {
          const LatticePoint next = from + steps_[parity][static_cast<std::size_t>(direction)];
          if constexpr (UseGrid) {
            const std::int64_t cell =
                cells[last - 1] + grid_steps_[parity][static_cast<std::size_t>(direction)];
            if (grid[static_cast<std::size_t>(cell)] != 0) {
              continue;
            }
          } else if (occupied_.contains(next)) {
            continue;
          }
          path[last] = next;
          if (place(v, last, next) == Subtree::Enter && leaf(v)) {
            pending[last] = direction;
            depth_ = last;
            return true;
          }
        }
        pending[last] = 0;
        end_siblings(v);
      } else if (pending[m] != 0) {
        const int direction = --pending[m];
        const std::size_t parity = (m - 1) & 1;
        const LatticePoint next = path[m - 1] + steps_[parity][static_cast<std::size_t>(direction)];
        std::int64_t next_cell = 0;
        std::size_t slot = 0;
        if constexpr (UseGrid) {
          next_cell = cells[m - 1] + grid_steps_[parity][static_cast<std::size_t>(direction)];
          if (grid[static_cast<std::size_t>(next_cell)] != 0) {
            continue;
          }
        } else {
          slot = occupied_.insert(next);
          if (slot == SiteSet::NOT_INSERTED) {
            continue;
          }
        }
        path[m] = next;
        if (place(v, m, next) == Subtree::Skip) {
          unplace(v, m);
          if constexpr (!UseGrid) {
            occupied_.erase_last(slot);
          }
          continue;
        }
        if constexpr (UseGrid) {
          cells[m] = next_cell;
          grid[static_cast<std::size_t>(next_cell)] = 1;
        } else {
          slots_[m] = slot;
        }
        ++m;
        pending[m] = step_count;
        continue;
      }
      // Every candidate for point m is done: back to its parent.
      if (m == base) {
        return false;
      }
      --m;
      unplace(v, m);
      if constexpr (UseGrid) {
        grid[static_cast<std::size_t>(cells[m])] = 0;
      } else {
        occupied_.erase_last(slots_[m]);
      }
    }
  }

  std::size_t n_;
  std::size_t step_count_ = 0;
  std::int64_t radius_ = 0;
  std::int64_t side_ = 0;
  // The step table's rows by the parity of the point's index rather than of its site: row
  // (m - 1) & 1 leads to point m. They swap when the start's parity changes.
  std::array<std::array<LatticePoint, MAX_NEIGHBOURS>, 2> steps_{};
  std::array<std::array<std::int64_t, MAX_NEIGHBOURS>, 2> grid_steps_{};
  std::vector<unsigned char> grid_; // empty when too large: the site set marks instead
  SiteSet occupied_;
  Walk path_;
  Walk prefix_;
  std::vector<std::int64_t> cells_; // grid cell of each point on the branch
  std::vector<std::size_t> slots_;  // site set slot of each point on the branch
  std::vector<int> pending_;        // steps still to try for point m, counted down
  LatticePoint start_;
  bool odd_start_ = false; // whether the rows are swapped
  std::size_t base_ = 0;   // prefix length: the points the run does not vary
  std::size_t depth_ = 0;  // the point being chosen, between runs
  Phase phase_ = Phase::Done;
};

} // namespace vexa
