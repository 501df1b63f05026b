// Exhaustive minimisation: one walk search visits the walks in the enumeration's order and keeps
// only the best walk so far, so memory stays bounded by the walk length. The cost picks the
// scorer: contact energies and the RMSD have incremental ones, any other cost is evaluated per
// walk; every value that can decide the winner is computed with the reference arithmetic. On
// several threads the tree is split into the subtrees below short prefixes, searched apart.
#include "minimize.hpp"

#include "best_walk.hpp"
#include "canonical_walks.hpp"
#include "contact_orbits.hpp"
#include "contact_scorer.hpp"
#include "progress.hpp"
#include "rmsd_screen.hpp"
#include "stop.hpp"
#include "subtree_split.hpp"
#include "thread_pool.hpp"
#include "walk_search.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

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
              const StepOrbits &orbits, const WalkSearch &search, double scale, BestWalk &best)
      : cost_(cost), contacts_(contacts), orbits_(orbits), search_(search), scale_(scale),
        best_(best) {}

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

private:
  void offer(double value, const Walk &walk) {
    best_.offer_ordered(value, walk,
                        [this](const Walk &a, const Walk &b) { return orbits_.precedes(a, b); });
  }

  const ContactEnergyCost &cost_;
  const ContactOrbits &contacts_;
  const StepOrbits &orbits_;
  const WalkSearch &search_;
  double scale_;
  BestWalk &best_;
  Structure structure_;
};

// A scorer seen by the search, with a progress step before each complete walk and a poll tick
// at every point placed: where the scorer cuts whole subtrees, complete walks can be far apart.
// A walk that stands for its symmetry orbit counts as the orbit's walks.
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
  // The tick gets the walk's weight as a function: an orbit's size is counted only when
  // someone is counting.
  void leaf() {
    if constexpr (requires { scorer.leaf_weight(); }) {
      tick([this] { return scorer.leaf_weight(); });
    } else {
      tick([] { return std::uint64_t{1}; });
    }
    scorer.leaf();
  }
  void end_siblings() requires requires(Scorer &s) { s.end_siblings(); }
  { scorer.end_siblings(); }
};

template <typename Scorer>
void run_search(WalkSearch &search, Scorer &scorer, std::optional<ProgressBar> &bar,
                InterruptPoll &poll) {
  if (bar.has_value()) {
    const auto tick = [&bar](const auto &walks) { bar->advance(walks()); };
    Ticking<Scorer, decltype(tick)> visitor{scorer, tick, poll};
    search.run(visitor);
  } else {
    const auto tick = [](const auto &) {};
    Ticking<Scorer, decltype(tick)> visitor{scorer, tick, poll};
    search.run(visitor);
  }
}

// Below this many non-reversing walks a minimisation stays on the calling thread.
constexpr std::uint64_t PARALLEL_MIN_WALKS = std::uint64_t{1} << 16;
// Walks a worker counts before it hands them to the progress line.
constexpr std::uint64_t PROGRESS_FLUSH = 4096;

// The walks of one minimisation split by prefix over threads. Each thread runs its own search,
// scorer and best per prefix, taking prefixes from a shared index in enumeration order; the bests
// merged in prefix order keep the first least walk. The calling thread owns the progress line
// and the poll (its hook may need the interpreter): it only supervises, and when the poll stops
// the call, the workers give up at their next clock read.
class SplitSearch {
public:
  // With orbits, the subtrees are those of the canonical prefixes.
  SplitSearch(const Lattice &lattice, std::uint64_t n, std::uint64_t prefix_length,
              unsigned threads, const StepOrbits *orbits = nullptr)
      : lattice_(lattice), n_(n), orbits_(orbits),
        prefixes_(balanced_prefixes(lattice, n, prefix_length, threads, orbits)),
        threads_(static_cast<unsigned>(std::min<std::size_t>(threads, prefixes_.size()))),
        bests_(prefixes_.size()), limit_(prefixes_.size()) {}

  // make_scorer(search, best) builds one thread's scorer over its search and current best.
  template <typename MakeScorer>
  void run(MakeScorer make_scorer, std::optional<ProgressBar> &bar, InterruptPoll &poll,
           BestWalk &best) {
    counting_ = bar.has_value();
    {
      ThreadPool pool(threads_); // last: joined before anything the workers use goes
      for (unsigned t = 0; t < threads_; ++t) {
        pool.submit([this, &make_scorer] { work(make_scorer); });
      }
      supervise(bar, poll);
    }
    if (bar) {
      bar->advance(walks_.exchange(0, std::memory_order_relaxed));
    }
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    // A prefix's best may be a member of an orbit, found out of enumeration order.
    const auto precedes = [this](const Walk &a, const Walk &b) { return orbits_->precedes(a, b); };
    for (const BestWalk &b : bests_) {
      if (b.found && orbits_ != nullptr) {
        best.offer_ordered(b.value, b.walk, precedes);
      } else if (b.found) {
        best.offer(b.value, b.walk);
      }
    }
  }

private:
  // Until every worker is done: the walks counted so far onto the line, a poll tick. When the
  // poll throws, the workers are told to give up and are waited for by the pool.
  void supervise(std::optional<ProgressBar> &bar, InterruptPoll &poll) {
    while (done_.load(std::memory_order_acquire) < threads_) {
      if (bar) {
        bar->advance(walks_.exchange(0, std::memory_order_relaxed));
      }
      try {
        poll.tick_now();
      } catch (...) {
        abandon_.store(true, std::memory_order_relaxed);
        throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  template <typename MakeScorer> void work(MakeScorer &make_scorer) {
    std::uint64_t counted = 0;
    try {
      WalkSearch search(lattice_, n_);
      BestWalk current;
      auto scorer = make_scorer(search, current);
      InterruptPoll abandoned = abandon_poll(abandon_);
      const auto tick = [this, &counted](const auto &walks) {
        if (counting_ && (counted += walks()) >= PROGRESS_FLUSH) {
          walks_.fetch_add(counted, std::memory_order_relaxed);
          counted = 0;
        }
      };
      Ticking<decltype(scorer), decltype(tick)> visitor{scorer, tick, abandoned};
      for (;;) {
        const std::uint64_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= limit_.load(std::memory_order_relaxed)) {
          break;
        }
        try {
          search.start(prefixes_[i]);
          search.run(visitor);
          if constexpr (requires { scorer.finish(); }) {
            scorer.finish();
          }
          bests_[i] = std::exchange(current, BestWalk{});
        } catch (const Abandoned &) {
          break;
        } catch (...) {
          // Every lower prefix was taken before this one and runs to its end; no higher one
          // is taken from now on, so the failure kept is the one a single search meets first.
          fail(i, std::current_exception());
          break;
        }
      }
    } catch (...) {
      fail(0, std::current_exception()); // the scorer could not be built
    }
    walks_.fetch_add(counted, std::memory_order_relaxed);
    done_.fetch_add(1, std::memory_order_release);
  }

  void fail(std::uint64_t index, std::exception_ptr failure) {
    const std::lock_guard lock(failure_mutex_);
    if (!failure_ || index < failed_index_) {
      failed_index_ = index;
      failure_ = std::move(failure);
      limit_.store(index, std::memory_order_relaxed);
    }
  }

  const Lattice &lattice_;
  std::uint64_t n_;
  const StepOrbits *orbits_;
  std::vector<Walk> prefixes_;
  unsigned threads_;            // no more than there are subtrees
  std::vector<BestWalk> bests_; // per prefix
  bool counting_ = false;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::uint64_t> limit_;    // no prefix at or above it is taken any more
  std::atomic<std::uint64_t> walks_{0}; // counted by the workers, not yet on the line
  std::atomic<unsigned> done_{0};
  std::atomic<bool> abandon_{false};
  std::mutex failure_mutex_;
  std::uint64_t failed_index_ = 0;
  std::exception_ptr failure_;
};

// The minimisation split over threads, with the scorer the cost picks.
void minimize_split(std::uint64_t n, std::uint64_t prefix_length, unsigned threads,
                    const CostFunction &cost, const Lattice &lattice, double scale,
                    std::optional<ProgressBar> &bar, InterruptPoll &poll, BestWalk &best) {
  const auto *contact = std::get_if<ContactEnergyCost>(&cost);
  const auto *rmsd = std::get_if<RmsdCost>(&cost);
  if (contact != nullptr && ContactScorer::applies(*contact, n) &&
      ContactOrbits(*contact, n, lattice, scale).mode() == ContactOrbits::Mode::Uniform) {
    // Contact energies depend on pair distances alone, which every symmetry keeps.
    const StepOrbits orbits(lattice, Symmetries::All);
    SplitSearch split(lattice, n, prefix_length, threads, &orbits);
    split.run(
        [&](const WalkSearch &search, BestWalk &current) {
          return CanonicalWalks<ContactScorer>(
              orbits, ContactScorer(*contact, n, lattice, search, scale, current), n);
        },
        bar, poll, best);
    return;
  }
  if (contact != nullptr && ContactScorer::applies(*contact, n)) {
    SplitSearch split(lattice, n, prefix_length, threads);
    split.run(
        [&](const WalkSearch &search, BestWalk &current) {
          return ContactScorer(*contact, n, lattice, search, scale, current);
        },
        bar, poll, best);
  } else if (rmsd != nullptr && RmsdScreen::applies(rmsd->ground_truth, n)) {
    const WalkSearch sized(lattice, n);
    const RmsdScreenSetup setup =
        prepare_rmsd_screen(rmsd->ground_truth, lattice, n, sized.radius(), scale, poll, threads);
    std::atomic<std::uint64_t> least{~std::uint64_t{0}}; // the least cut any thread set
    if (RmsdScreen::orbits_apply(rmsd->ground_truth)) {
      // The RMSD after superposition is the same for walks a proper rotation maps onto each
      // other.
      const StepOrbits orbits(lattice, Symmetries::Rotations);
      SplitSearch canonical(lattice, n, prefix_length, threads, &orbits);
      canonical.run(
          [&](const WalkSearch &search, BestWalk &current) {
            return CanonicalWalks<RmsdScreen>(
                orbits,
                RmsdScreen(rmsd->ground_truth, setup, n, search, scale, current, &least, &orbits),
                n, LeafCount::Walk);
          },
          bar, poll, best);
      return;
    }
    SplitSearch split(lattice, n, prefix_length, threads);
    split.run(
        [&](const WalkSearch &search, BestWalk &current) {
          return RmsdScreen(rmsd->ground_truth, setup, n, search, scale, current, &least);
        },
        bar, poll, best);
  } else {
    SplitSearch split(lattice, n, prefix_length, threads);
    split.run([&](const WalkSearch &search,
                  BestWalk &current) { return PlainScorer(cost, search, scale, current); },
              bar, poll, best);
  }
}

} // namespace

std::uint64_t minimize_prefix_length(const Lattice &lattice, std::uint64_t n,
                                     const CostFunction &cost, unsigned threads) {
  // A Python callable needs the interpreter and a Lua state belongs to the call's thread.
  if (std::holds_alternative<PythonCost>(cost) || std::holds_alternative<LuaCost>(cost) ||
      non_reversing_walks(lattice, n, PARALLEL_MIN_WALKS) < PARALLEL_MIN_WALKS) {
    return 0;
  }
  return split_prefix_length(lattice, n, threads);
}

Structure minimize(std::uint64_t n, CostFunction cost, LatticeKind kind, bool pbar,
                   double arc_length, InterruptPoll *poll, unsigned threads) {
  InterruptPoll never;
  InterruptPoll &ticks = poll != nullptr ? *poll : never;
  const Lattice lattice = make_lattice(kind);
  const double scale = coordinate_scale(lattice, arc_length);
  const auto *contact = std::get_if<ContactEnergyCost>(&cost);
  const auto *rmsd = std::get_if<RmsdCost>(&cost);
  const bool contact_fast = contact != nullptr && ContactScorer::applies(*contact, n);
  const ContactOrbits::Mode contact_mode =
      contact_fast ? ContactOrbits(*contact, n, lattice, scale).mode() : ContactOrbits::Mode::Plain;
  // The members' expansion keeps one best in enumeration order, on the calling thread.
  const bool split = contact_mode != ContactOrbits::Mode::Expand;
  const std::uint64_t prefix_length = split ? minimize_prefix_length(lattice, n, cost, threads) : 0;
  BestWalk best;
  {
    std::optional<ProgressBar> bar;
    if (pbar) {
      bar.emplace(std::nullopt);
    }
    if (prefix_length != 0) {
      minimize_split(n, prefix_length, threads, cost, lattice, scale, bar, ticks, best);
    } else {
      WalkSearch search(lattice, n);
      if (contact_fast && contact_mode != ContactOrbits::Mode::Plain) {
        // Contact energies depend on pair distances alone, which every symmetry keeps.
        const StepOrbits orbits(lattice, Symmetries::All);
        if (contact_mode == ContactOrbits::Mode::Uniform) {
          CanonicalWalks<ContactScorer> scorer(
              orbits, ContactScorer(*contact, n, lattice, search, scale, best), n);
          run_search(search, scorer, bar, ticks);
        } else {
          const ContactOrbits contacts(*contact, n, lattice, scale);
          CanonicalWalks<OrbitScorer> scorer(
              orbits, OrbitScorer(*contact, contacts, orbits, search, scale, best), n);
          run_search(search, scorer, bar, ticks);
        }
      } else if (contact_fast) {
        ContactScorer scorer(*contact, n, lattice, search, scale, best);
        run_search(search, scorer, bar, ticks);
      } else if (rmsd != nullptr && RmsdScreen::applies(rmsd->ground_truth, n) &&
                 RmsdScreen::orbits_apply(rmsd->ground_truth)) {
        // The RMSD after superposition is the same for walks a proper rotation maps onto each
        // other.
        const StepOrbits orbits(lattice, Symmetries::Rotations);
        CanonicalWalks<RmsdScreen> scorer(
            orbits, RmsdScreen(rmsd->ground_truth, lattice, n, search, scale, best, ticks, &orbits),
            n, LeafCount::Walk);
        run_search(search, scorer, bar, ticks);
        scorer.finish();
      } else if (rmsd != nullptr && RmsdScreen::applies(rmsd->ground_truth, n)) {
        RmsdScreen scorer(rmsd->ground_truth, lattice, n, search, scale, best, ticks);
        run_search(search, scorer, bar, ticks);
      } else {
        PlainScorer scorer(cost, search, scale, best);
        run_search(search, scorer, bar, ticks);
      }
    }
  }
  { [[maybe_unused]] const CostFunction released = std::move(cost); }
  if (!best.found) {
    throw Stop(NO_WALK);
  }
  return to_structure(best.walk, scale);
}

} // namespace vexa
