// Pivot move and pivot chain. The chain holds its walk up to a global lattice symmetry, as
// points (short walks: an attempt moves the shorter side of the pivot and compares it with
// every unmoved point; longer ones: with a persistent site index) or as a tree of steps with
// bounding boxes (long walks: an attempt touches one root path); either way the walks it hands
// out are the plain move's, point for point.
#include "pivot.hpp"

#include "indexed_walk.hpp"
#include "saw_tree.hpp"
#include "walk.hpp"

#include <variant>
#include <vector>

namespace vexa {

using indexed_walk::IndexedWalk;
using indexed_walk::PairwiseWalk;
using saw_tree::TreeWalk;

bool pivot_with(Walk &walk, std::size_t k, const Matrix3 &m) {
  const LatticePoint pivot = walk[k];
  for (std::size_t j = k + 1; j < walk.size(); ++j) {
    walk[j] = pivot + apply(m, walk[j] - pivot);
  }
  if (is_self_avoiding(walk)) {
    return true;
  }
  for (std::size_t j = k + 1; j < walk.size(); ++j) {
    walk[j] = pivot + apply_transpose(m, walk[j] - pivot);
  }
  return false;
}

bool try_pivot(Walk &walk, const SymmetryGroup &group, Rng &rng) {
  const std::size_t n = walk.size();
  const auto k = static_cast<std::size_t>(rng.uniform(0, n == 0 ? 0 : n - 1));
  return pivot_with(walk, k, random_element(group, rng));
}

Walk initial_walk(const Lattice &lattice, std::uint64_t n) {
  Walk walk;
  if (n == 0) {
    return walk;
  }
  walk.reserve(n);
  walk.push_back({});
  // The tetrahedral neighbour order flips with parity, so alternating entries 1 and 0 keeps
  // going the same way: a zig-zag.
  const bool zig_zag = lattice.kind == LatticeKind::Tetrahedral;
  for (std::uint64_t i = 1; i < n; ++i) {
    walk.push_back(neighbours(lattice, walk.back())[zig_zag ? i % 2 : 0]);
  }
  return walk;
}

PivotLayout automatic_layout(std::uint64_t n) {
  // Measured crossovers (pivot_bench): comparing every pair is quickest on short walks, the
  // index on longer ones, the tree on long ones.
  constexpr std::uint64_t site_index_from_points = 180;
  constexpr std::uint64_t tree_from_points = 512;
  return n < site_index_from_points ? PivotLayout::Pairwise
         : n < tree_from_points     ? PivotLayout::SiteIndex
                                    : PivotLayout::Tree;
}

struct PivotChain::State {
  State(const Lattice &lattice, std::uint64_t n, Rng &rng_, std::uint64_t autocorrelation,
        PivotLayout layout)
      : rng(rng_), group(lattice.group), autocorrelation_factor(autocorrelation),
        table(lattice.group), size(n),
        held(hold(initial_walk(lattice, n), table, layout, step_reach(lattice))), sample(n) {}

  using Held = std::variant<PairwiseWalk, IndexedWalk, TreeWalk>;

  // Pairwise where the packed sites cannot mistake one site for another, else the index.
  static Held hold(const Walk &start, const GroupTable &table, PivotLayout layout,
                   std::int32_t reach) {
    if (layout == PivotLayout::Automatic) {
      layout = automatic_layout(start.size());
    }
    if (layout == PivotLayout::Tree) {
      return Held(std::in_place_type<TreeWalk>, start, table);
    }
    if (layout == PivotLayout::Pairwise && indexed_walk::PackedSites::fits(start.size(), reach)) {
      return Held(std::in_place_type<PairwiseWalk>, start, table);
    }
    return Held(std::in_place_type<IndexedWalk>, start, table);
  }

  bool attempt() {
    const auto k = static_cast<std::size_t>(rng.uniform(0, size == 0 ? 0 : size - 1));
    const auto m = static_cast<std::uint8_t>(&random_element(group, rng) - group.elements.data());
    if (m == table.identity()) {
      return true;
    }
    if (auto *pairwise = std::get_if<PairwiseWalk>(&held)) {
      return pairwise->pivot(k, m);
    }
    if (auto *tree = std::get_if<TreeWalk>(&held)) {
      return tree->pivot(k, m);
    }
    return std::get<IndexedWalk>(held).pivot(k, m);
  }

  void materialise() {
    std::visit([&](const auto &walk) { walk.materialise(sample); }, held);
  }

  Rng &rng;
  SymmetryGroup group;
  std::uint64_t autocorrelation_factor;
  double ratio = 0.0;
  std::uint64_t spacing = 0;
  GroupTable table;
  std::size_t size;
  Held held;
  Walk sample;
};

PivotChain::PivotChain(const Lattice &lattice, std::uint64_t n, Rng &rng,
                       std::uint64_t thermalization_factor, std::uint64_t autocorrelation_factor,
                       PivotLayout layout)
    : state_(std::make_unique<State>(lattice, n, rng, autocorrelation_factor, layout)) {
  State &s = *state_;
  const std::uint64_t moves = n * thermalization_factor;
  // A signed 32-bit count; it wraps instead of overflowing.
  std::uint32_t rejections = 0;
  for (std::uint64_t accepted = 0; accepted < moves;) {
    if (s.attempt()) {
      ++accepted;
    } else {
      ++rejections;
    }
  }
  const auto rejected = static_cast<std::int32_t>(rejections);
  s.ratio = static_cast<double>(moves) / static_cast<double>(rejected);
  // No rejection at all (always so on two points) makes the ratio infinite, which would ask
  // for 2^64 - 1 attempts per sample. Counting it as one rejection gives the largest spacing
  // the thermalisation supports, autocorrelation_factor * N attempts: finite, still scaled by
  // the caller's factor, and what a single rejection would have given.
  const double per_sample = rejected == 0 && moves > 0 ? static_cast<double>(moves) : s.ratio;
  s.spacing = saturating_count(static_cast<double>(autocorrelation_factor) * per_sample);
}

PivotChain::~PivotChain() = default;

const Walk &PivotChain::next_sample() {
  State &s = *state_;
  for (std::uint64_t i = 0; i < s.spacing; ++i) {
    s.attempt();
  }
  s.materialise();
  return s.sample;
}

double PivotChain::accept_reject_ratio() const { return state_->ratio; }

std::uint64_t PivotChain::spacing() const { return state_->spacing; }

} // namespace vexa
