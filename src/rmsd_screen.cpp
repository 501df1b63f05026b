#include "rmsd_screen.hpp"

#include "subtree_split.hpp"
#include "thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <span>

namespace vexa {

namespace {

// The margin, in units of squared deviations summed over n points, by which a bound must
// exceed the best value before it cuts: far above the rounding of either computation (relative
// 1e-9 of the squared coordinates as given, so that far-off models cannot tip a near tie).
double rounding_margin(std::span<const Vec3> chain, std::int32_t radius, double scale) {
  double reach = static_cast<double>(radius) * std::abs(scale); // largest walk coordinate
  for (const Vec3 &q : chain) {
    reach = std::max({reach, std::abs(q.x), std::abs(q.y), std::abs(q.z)});
  }
  return 1e-9 * 3.0 * static_cast<double>(chain.size()) * reach * reach;
}

// The least squared deviation of walks of fit.length() points against one chain, bounded from
// below: leaves count with the bound of their own deviation, and a subtree is cut once its
// bound exceeds the least so far by the margin, so the result never exceeds the optimum.
// With `shared`, searches of other subtrees cut against the least any of them found, and this
// one tells them its own: the least over all of them is the same minimum.
class TailScorer {
public:
  TailScorer(FitBound &fit, double margin, double seed, InterruptPoll &poll,
             std::atomic<double> *shared = nullptr)
      : fit_(fit), last_(fit.length() - 1), margin_(margin), least_(seed), poll_(poll),
        shared_(shared) {}

  double least() const { return least_; }

  Subtree place(std::size_t m, LatticePoint p) {
    poll_.tick();
    if (shared_ != nullptr) {
      const double other = shared_->load(std::memory_order_relaxed);
      if (other < least_) {
        least_ = other;
      }
    }
    fit_.place(m, p);
    const double threshold = least_ + margin_;
    return m > 0 && fit_.bound(m, 0, threshold) > threshold ? Subtree::Skip : Subtree::Enter;
  }

  void leaf() {
    const double value = fit_.bound(last_, 0, std::numeric_limits<double>::infinity());
    if (value < least_) {
      least_ = value;
      if (shared_ != nullptr) {
        double seen = shared_->load(std::memory_order_relaxed);
        while (value < seen &&
               !shared_->compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
        }
      }
    }
  }

private:
  FitBound &fit_;
  std::size_t last_;
  double margin_;
  double least_;
  InterruptPoll &poll_;
  std::atomic<double> *shared_;
};

// Tail searches of this many points or more are split over threads.
constexpr std::size_t SPLIT_TAIL_POINTS = 12;

// The least of the tail search of r points (one walk per orbit of the rotations) against the
// bounds of `tail`, its subtrees below the given canonical prefixes searched on `threads` workers,
// each with its own copy of the bounds, all cutting against the least any of them found. A least is
// a minimum, the same whichever thread finds it, so the result is that of one search. The calling
// thread polls meanwhile; when its poll stops the call, the workers give up.
double split_tail_search(const Lattice &lattice, const StepOrbits &rotations, std::size_t r,
                         const std::vector<Walk> &prefixes, const FitBound &tail, double margin,
                         double seed, unsigned threads, InterruptPoll &poll) {
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, prefixes.size()));
  std::atomic<double> least{seed};
  std::atomic<std::size_t> next{0};
  std::atomic<bool> abandon{false};
  std::mutex mutex;
  std::condition_variable finished;
  unsigned done = 0;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      WalkSearch search(lattice, r);
      FitBound fit = tail;
      InterruptPoll abandoned = abandon_poll(abandon);
      TailScorer scorer(fit, margin, seed, abandoned, &least);
      CanonicalWalks<TailScorer &> canonical(rotations, scorer, r, LeafCount::Walk);
      for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < prefixes.size();
           i = next.fetch_add(1, std::memory_order_relaxed)) {
        search.start(prefixes[i]);
        search.run(canonical);
      }
    } catch (const Abandoned &) {
    } catch (...) {
      const std::lock_guard lock(mutex);
      failure = std::current_exception();
    }
    const std::lock_guard lock(mutex);
    ++done;
    finished.notify_one();
  };
  {
    ThreadPool pool(threads); // last: joined before anything the workers use goes
    for (unsigned t = 0; t < threads; ++t) {
      pool.submit(work);
    }
    try {
      std::unique_lock lock(mutex);
      while (done < threads) {
        lock.unlock();
        poll.tick_now();
        lock.lock();
        finished.wait_for(lock, std::chrono::milliseconds(1), [&] { return done == threads; });
      }
    } catch (...) {
      abandon.store(true, std::memory_order_relaxed);
      throw;
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return least.load(std::memory_order_relaxed);
}

// Width of the chain-growth fit that seeds the bounds.
constexpr std::size_t GREEDY_WIDTH = 256;

// Per model, the threshold for a best RMSD: only ever lowered, except that a NaN takes it,
// which disables the cut until a later best.
void lower_thresholds(std::vector<double> &threshold, const std::vector<double> &margin,
                      double rmsd, std::uint64_t n) {
  const double target = rmsd * rmsd * static_cast<double>(n);
  for (std::size_t k = 0; k < threshold.size(); ++k) {
    const double candidate = target + margin[k];
    if (!(candidate >= threshold[k])) {
      threshold[k] = candidate;
    }
  }
}

// The last r of a model's n points, negated with sign -1: walks on the tetrahedral lattice's odd
// sublattice are the negated even ones, which fit the negated chain alike.
void tail_chain(const Vec3 *model, std::size_t n, std::size_t r, double sign,
                std::vector<Vec3> &chain) {
  chain.clear();
  for (std::size_t i = n - r; i < n; ++i) {
    chain.push_back({sign * model[i].x, sign * model[i].y, sign * model[i].z});
  }
}

// The seeds of the bounds: the chain-growth fits of every tail chain (as squared deviations
// bounded from below) and, when asked, of the whole models.
struct GreedySeeds {
  std::size_t n; // points of the whole models
  std::vector<double> tails;
  Walk whole;

  // Model k's last r points, on the odd sublattice or not.
  double &tail(std::size_t k, std::size_t r, bool odd) { return tails[(k * n + r) * 2 + odd]; }
  double tail(std::size_t k, std::size_t r, bool odd) const { return tails[(k * n + r) * 2 + odd]; }
};

// No tail bound enters a chain-growth fit, so all of them are grown up front, each on one
// thread, the longest first; the calling thread polls between rounds of one fit per thread.
GreedySeeds grow_seeds(const Lattice &lattice, const PreparedGroundTruth &truth,
                       const FitBound &fit, double scale, bool whole, InterruptPoll &poll,
                       unsigned threads) {
  const std::size_t n = fit.length();
  const std::size_t models = fit.model_count();
  const bool both_sublattices = lattice.kind == LatticeKind::Tetrahedral;
  GreedySeeds seeds{
      n, std::vector<double>(models * n * 2, std::numeric_limits<double>::infinity()), {}};
  struct Job {
    std::size_t k, r; // r == n: the whole models
    bool odd;
  };
  std::vector<Job> jobs;
  if (whole) {
    jobs.push_back({0, n, false});
  }
  for (std::size_t r = n - 1; r >= 2 && r < n; --r) {
    for (std::size_t k = 0; k < models; ++k) {
      jobs.push_back({k, r, false});
      if (both_sublattices) {
        jobs.push_back({k, r, true});
      }
    }
  }
  const auto grow = [&](const Job &job) {
    if (job.r == n) {
      seeds.whole = greedy_fit(lattice, fit, GREEDY_WIDTH);
      return;
    }
    std::vector<Vec3> chain;
    tail_chain(&truth.points[job.k * n], n, job.r, job.odd ? -1.0 : 1.0, chain);
    FitBound tail(chain, 1, scale);
    const Walk greedy = greedy_fit(lattice, tail, GREEDY_WIDTH);
    if (!greedy.empty()) {
      for (std::size_t i = 0; i < job.r; ++i) {
        tail.place(i, greedy[i]);
      }
      seeds.tail(job.k, job.r, job.odd) =
          tail.bound(job.r - 1, 0, std::numeric_limits<double>::infinity());
    }
  };
  std::optional<ThreadPool> pool;
  if (threads > 1) {
    pool.emplace(threads - 1);
  }
  for (std::size_t first = 0; first < jobs.size(); first += threads) {
    poll.tick_now();
    const std::size_t count = std::min<std::size_t>(threads, jobs.size() - first);
    if (pool && count > 1) {
      parallel_for(*pool, count, [&](std::uint64_t i) { grow(jobs[first + i]); });
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        grow(jobs[first + i]);
      }
    }
  }
  return seeds;
}

// Each tail is the exact search over walks of r points against the model's last r points, cut by
// the shorter ones. It meets one walk per orbit of the lattice's proper rotations, which leave
// the deviation unchanged. On the tetrahedral lattice a tail may start on the odd sublattice.
void fill_tails(const Lattice &lattice, const PreparedGroundTruth &truth, double scale,
                FitBound &fit, const GreedySeeds &seeds, InterruptPoll &poll, unsigned threads) {
  const std::size_t n = fit.length();
  const StepOrbits rotations(lattice, Symmetries::Rotations);
  const bool both_sublattices = lattice.kind == LatticeKind::Tetrahedral;
  std::vector<Vec3> chain;
  for (std::size_t k = 0; k < fit.model_count(); ++k) {
    for (std::size_t r = 2; r < n; ++r) {
      double least = std::numeric_limits<double>::infinity();
      for (const bool odd : {false, true}) {
        if (odd && !both_sublattices) {
          break;
        }
        tail_chain(&truth.points[k * n], n, r, odd ? -1.0 : 1.0, chain);
        FitBound tail(chain, 1, scale);
        for (std::size_t shorter = 2; shorter < r; ++shorter) {
          tail.tail(0, shorter) = fit.tail(k, shorter);
        }
        WalkSearch search(lattice, r);
        const double seed = seeds.tail(k, r, odd);
        const double margin = rounding_margin(chain, search.radius(), scale);
        const std::uint64_t split = split_prefix_length(lattice, r, threads);
        if (r >= SPLIT_TAIL_POINTS && split != 0) {
          // Longer prefixes than a whole search's: few of them are canonical.
          const std::vector<Walk> prefixes =
              subtree_prefixes(lattice, std::min<std::uint64_t>(split + 2, r - 2), &rotations);
          least = std::min(least, split_tail_search(lattice, rotations, r, prefixes, tail, margin,
                                                    seed, threads, poll));
        } else {
          TailScorer scorer(tail, margin, seed, poll);
          CanonicalWalks<TailScorer &> canonical(rotations, scorer, r, LeafCount::Walk);
          search.run(canonical);
          least = std::min(least, scorer.least());
        }
      }
      // A NaN leaves the bound at NaN, which never cuts.
      fit.tail(k, r) = least;
    }
  }
}

} // namespace

void fill_tails(const Lattice &lattice, const PreparedGroundTruth &truth, double scale,
                FitBound &fit, InterruptPoll &poll, unsigned threads) {
  const GreedySeeds seeds = grow_seeds(lattice, truth, fit, scale, false, poll, threads);
  fill_tails(lattice, truth, scale, fit, seeds, poll, threads);
}

RmsdScreenSetup prepare_rmsd_screen(const PreparedGroundTruth &truth, const Lattice &lattice,
                                    std::uint64_t n, std::int32_t radius, double scale,
                                    InterruptPoll &poll, unsigned threads) {
  const std::size_t models = truth.model_count;
  const std::size_t length = static_cast<std::size_t>(n);
  RmsdScreenSetup setup{FitBound(truth.points, models, scale), std::vector<double>(models, 0.0),
                        std::vector<double>(models, std::numeric_limits<double>::infinity())};
  for (std::size_t k = 0; k < models; ++k) {
    setup.margin[k] =
        rounding_margin(std::span(truth.points).subspan(k * length, length), radius, scale);
  }
  double reach = static_cast<double>(radius) * std::abs(scale); // largest walk coordinate
  for (const Vec3 &q : truth.points) {
    reach = std::max({reach, std::abs(q.x), std::abs(q.y), std::abs(q.z)});
  }
  setup.tolerance = 1e-9 * reach;
  const GreedySeeds seeds = grow_seeds(lattice, truth, setup.fit, scale, true, poll, threads);
  fill_tails(lattice, truth, scale, setup.fit, seeds, poll, threads);
  if (!seeds.whole.empty()) {
    Structure structure;
    to_structure(seeds.whole, scale, structure);
    setup.seed = ground_truth_rmsd(truth, structure);
    lower_thresholds(setup.threshold, setup.margin, setup.seed, n);
  }
  return setup;
}

bool RmsdScreen::orbits_apply(const PreparedGroundTruth &truth) {
  constexpr double largest = 1e100; // squares and their sums stay far from overflow
  return std::all_of(truth.points.begin(), truth.points.end(), [](const Vec3 &q) {
    return std::abs(q.x) <= largest && std::abs(q.y) <= largest && std::abs(q.z) <= largest;
  });
}

RmsdScreen::RmsdScreen(const PreparedGroundTruth &truth, const Lattice &lattice, std::uint64_t n,
                       const WalkSearch &search, double scale, BestWalk &best, InterruptPoll &poll,
                       const StepOrbits *orbits)
    : RmsdScreen(truth, prepare_rmsd_screen(truth, lattice, n, search.radius(), scale, poll), n,
                 search, scale, best, nullptr, orbits) {}

RmsdScreen::RmsdScreen(const PreparedGroundTruth &truth, const RmsdScreenSetup &setup,
                       std::uint64_t n, const WalkSearch &search, double scale, BestWalk &best,
                       std::atomic<std::uint64_t> *shared, const StepOrbits *orbits)
    : truth_(truth), n_(static_cast<std::size_t>(n)), models_(truth.model_count), scale_(scale),
      search_(search), best_(best), fit_(setup.fit), margin_(setup.margin),
      threshold_(setup.threshold), shared_(shared), orbits_(orbits), tolerance_(setup.tolerance) {
  if (orbits_ != nullptr) {
    // The member that wins may lie up to a tolerance below its canonical walk, which may lie a
    // tolerance above the member that set the seed.
    std::fill(threshold_.begin(), threshold_.end(), std::numeric_limits<double>::infinity());
    lower_threshold(setup.seed + 3.0 * tolerance_);
  }
}

// A canonical walk is kept while it is within twice the tolerance of the least; the cut and the
// other searches get the least plus three tolerances, so no walk kept is cut elsewhere.
void RmsdScreen::keep(double value) {
  if (!worth_keeping(value)) {
    return;
  }
  kept_.push_back({value, search_.path()});
  if (value < least_) {
    least_ = value;
    const double cut_at = value + 3.0 * tolerance_;
    lower_threshold(cut_at);
    if (shared_ != nullptr) {
      publish(total_order_key(cut_at));
    }
  }
  if (kept_.size() >= 2 * kept_pruned_ + 64) {
    std::erase_if(kept_, [this](const Kept &k) { return !worth_keeping(k.value); });
    kept_pruned_ = kept_.size();
  }
}

void RmsdScreen::finish() {
  if (orbits_ == nullptr) {
    return;
  }
  const auto precedes = [this](const Walk &a, const Walk &b) { return orbits_->precedes(a, b); };
  for (const Kept &k : kept_) {
    if (!worth_keeping(k.value)) {
      continue;
    }
    for (const Walk &member : orbit_members(*orbits_, k.walk)) {
      to_structure(member, scale_, structure_);
      best_.offer_ordered(ground_truth_rmsd(truth_, structure_), member, precedes);
    }
  }
  // The least stays: an orbit of a later subtree can win only if its canonical walk comes
  // within a tolerance of every canonical walk's value.
  kept_.clear();
  kept_pruned_ = 0;
}

// Only ever lowered: the first best can be worse than the chain-growth fit. A NaN disables the
// cut until a later best.
void RmsdScreen::lower_threshold(double rmsd) { lower_thresholds(threshold_, margin_, rmsd, n_); }

// The least key wins; a key only ever goes down.
void RmsdScreen::publish(std::uint64_t key) {
  std::uint64_t seen = shared_->load(std::memory_order_relaxed);
  while (key < seen && !shared_->compare_exchange_weak(seen, key, std::memory_order_relaxed)) {
  }
  applied_key_ = std::min(applied_key_, key);
}

} // namespace vexa
