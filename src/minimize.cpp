// Exhaustive minimisation: one walk search visits the walks in the enumeration's order and keeps
// only the best walk so far, so memory stays bounded by the walk length. The cost picks the
// scorer: contact energies and the RMSD have incremental ones, any other cost is evaluated per
// walk; every value that can decide the winner is computed with the reference arithmetic.
#include "minimize.hpp"

#include "best_walk.hpp"
#include "contact_scorer.hpp"
#include "progress.hpp"
#include "rmsd_screen.hpp"
#include "stop.hpp"
#include "walk_search.hpp"

#include <optional>
#include <utility>
#include <variant>

namespace vexa {

namespace {

constexpr const char *NO_WALK = "There is no walk to minimise over: the walk length is 0 !";

// Any cost, and the RMSD when the fast scorer does not apply: one evaluation per walk of its
// structure, built exactly as to_structure builds it.
class PlainScorer {
public:
  PlainScorer(const CostFunction &cost, const WalkSearch &search, double scale, BestWalk &best)
      : cost_(cost), search_(search), scale_(scale), best_(best) {}

  void place(std::size_t, LatticePoint) {}

  void leaf() {
    to_structure(search_.path(), scale_, structure_);
    best_.offer(evaluate_cost(cost_, structure_), search_.path());
  }

private:
  const CostFunction &cost_;
  const WalkSearch &search_;
  double scale_;
  BestWalk &best_;
  Structure structure_;
};

// A scorer seen by the search, with a progress step before each complete walk and a poll tick
// at every point placed: where the scorer cuts whole subtrees, complete walks can be far apart.
template <typename Scorer, typename Tick> struct Ticking {
  Scorer &scorer;
  Tick tick;
  InterruptPoll &poll;

  auto place(std::size_t m, LatticePoint p) {
    poll.tick();
    return scorer.place(m, p);
  }
  void unplace(std::size_t m) requires requires(Scorer &s, std::size_t i) { s.unplace(i); }
  { scorer.unplace(m); }
  void leaf() {
    tick();
    scorer.leaf();
  }
  void end_siblings() requires requires(Scorer &s) { s.end_siblings(); }
  { scorer.end_siblings(); }
};

template <typename Scorer>
void run_search(WalkSearch &search, Scorer &scorer, std::optional<ProgressBar> &bar,
                InterruptPoll &poll) {
  if (bar.has_value()) {
    const auto tick = [&bar] { bar->tick(); };
    Ticking<Scorer, decltype(tick)> visitor{scorer, tick, poll};
    search.run(visitor);
  } else {
    const auto tick = [] {};
    Ticking<Scorer, decltype(tick)> visitor{scorer, tick, poll};
    search.run(visitor);
  }
}

} // namespace

Structure minimize(std::uint64_t n, CostFunction cost, LatticeKind kind, bool pbar,
                   double arc_length, InterruptPoll *poll) {
  InterruptPoll never;
  InterruptPoll &ticks = poll != nullptr ? *poll : never;
  const Lattice lattice = make_lattice(kind);
  const double scale = coordinate_scale(lattice, arc_length);
  BestWalk best;
  {
    WalkSearch search(lattice, n);
    std::optional<ProgressBar> bar;
    if (pbar) {
      bar.emplace(std::nullopt);
    }
    const auto *contact = std::get_if<ContactEnergyCost>(&cost);
    const auto *rmsd = std::get_if<RmsdCost>(&cost);
    if (contact != nullptr && ContactScorer::applies(*contact, n)) {
      ContactScorer scorer(*contact, n, lattice, search, scale, best);
      run_search(search, scorer, bar, ticks);
    } else if (rmsd != nullptr && RmsdScreen::applies(rmsd->ground_truth, n)) {
      RmsdScreen scorer(rmsd->ground_truth, lattice, n, search, scale, best, ticks);
      run_search(search, scorer, bar, ticks);
    } else {
      PlainScorer scorer(cost, search, scale, best);
      run_search(search, scorer, bar, ticks);
    }
  }
  { [[maybe_unused]] const CostFunction released = std::move(cost); }
  if (!best.found) {
    throw Stop(NO_WALK);
  }
  return to_structure(best.walk, scale);
}

} // namespace vexa
