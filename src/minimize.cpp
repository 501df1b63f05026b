// Exhaustive minimisation: one walk search visits the walks in the enumeration's order and keeps
// only the best walk so far, so memory stays bounded by the walk length. The cost picks the
// scorer: contact energies and the RMSD have incremental ones, any other cost is evaluated per
// walk; every value that can decide the winner is computed with the reference arithmetic.
#include "minimize.hpp"

#include "best_walk.hpp"
#include "canonical_walks.hpp"
#include "contact_orbits.hpp"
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

// The contact energy where members of an orbit may differ in the last bits: each canonical walk
// is scored exactly; an orbit whose members all share that value stands for them through its
// canonical walk (their first in enumeration order), the others are expanded when their bound
// reaches the best so far and every member is scored with the same arithmetic. The best is the
// least value, then the first in enumeration order, as over all walks.
class OrbitScorer {
public:
  OrbitScorer(const ContactEnergyCost &cost, const ContactOrbits &contacts,
              const StepOrbits &orbits, const WalkSearch &search, double scale)
      : cost_(cost), contacts_(contacts), orbits_(orbits), search_(search), scale_(scale) {}

  void leaf() {
    const Walk &walk = search_.path();
    to_structure(walk, scale_, structure_);
    const double value = evaluate_contact_energy(cost_, structure_);
    const double spread = contacts_.spread(walk);
    if (spread == 0.0) {
      offer(value, walk);
      return;
    }
    // Energies are finite here, so the bound is a number.
    if (best_.found && value - spread > best_.value) {
      return;
    }
    for (const Walk &member : orbit_members(orbits_, walk)) {
      to_structure(member, scale_, structure_);
      offer(evaluate_contact_energy(cost_, structure_), member);
    }
  }

  BestWalk &best() { return best_; }

private:
  void offer(double value, const Walk &walk) {
    const std::uint64_t key = total_order_key(value);
    if (!best_.found || key < best_.key ||
        (key == best_.key && orbits_.precedes(walk, best_.walk))) {
      best_.found = false; // a tie replaces the best too
      best_.offer(value, walk);
    }
  }

  const ContactEnergyCost &cost_;
  const ContactOrbits &contacts_;
  const StepOrbits &orbits_;
  const WalkSearch &search_;
  double scale_;
  BestWalk best_;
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

// Walks each leaf stands for: itself, or with a symmetry filter its whole orbit.
struct OneWalk {
  std::uint64_t operator()() const { return 1; }
};

template <typename Scorer, typename Count = OneWalk>
void run_search(WalkSearch &search, Scorer &scorer, std::optional<ProgressBar> &bar,
                InterruptPoll &poll, Count count = {}) {
  if (bar.has_value()) {
    const auto tick = [&bar, &count] { bar->tick(count()); };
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
      // Contact energies depend on pair distances alone, which every symmetry keeps.
      const ContactOrbits contacts(*contact, n, lattice, scale);
      const StepOrbits orbits(lattice, Symmetries::All);
      if (contacts.mode() == ContactOrbits::Mode::Uniform) {
        ContactScorer scorer(*contact, n, lattice, search, scale, best);
        CanonicalWalks<ContactScorer> canonical(orbits, scorer, n);
        run_search(search, canonical, bar, ticks, [&canonical] { return canonical.orbit_size(); });
      } else if (contacts.mode() == ContactOrbits::Mode::Expand) {
        OrbitScorer scorer(*contact, contacts, orbits, search, scale);
        CanonicalWalks<OrbitScorer> canonical(orbits, scorer, n);
        run_search(search, canonical, bar, ticks, [&canonical] { return canonical.orbit_size(); });
        best = std::move(scorer.best());
      } else {
        ContactScorer scorer(*contact, n, lattice, search, scale, best);
        run_search(search, scorer, bar, ticks);
      }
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
