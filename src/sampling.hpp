// Sampling driver: produces the walks of one request by pivot chain, dimerization or
// enumeration, turns each into a Structure, and collects what a consumer makes of it.
#pragma once

#include "dimerize.hpp"
#include "enumeration.hpp"
#include "interrupt_poll.hpp"
#include "lattice.hpp"
#include "pivot.hpp"
#include "progress.hpp"
#include "rng.hpp"
#include "sampling_method.hpp"
#include "subtree_split.hpp"
#include "thread_pool.hpp"
#include "walk.hpp"
#include "walk_search.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vexa {

// Up-front room for a known sample size; beyond it the list grows as results arrive, so an
// absurd sample_size cannot fail before any work is done.
inline constexpr std::uint64_t MAX_RESERVED_RESULTS = std::uint64_t{1} << 20;

// Samples drawn from one generator in the threaded dimerize run.
inline constexpr std::uint64_t DIMERIZE_BLOCK = 64;
// Below this many residues times samples a run stays on the calling thread: starting threads
// would cost more than they save.
inline constexpr std::uint64_t PARALLEL_MIN_WORK = std::uint64_t{1} << 14;
// The generator of a dimerize block: a block's samples depend on the call's seed and the
// block's index only, not on which thread draws them or how many do.
inline Rng block_rng(std::uint64_t seed, std::uint64_t block) {
  std::uint64_t z = seed ^ (block * 0xd1b54a32d192ed03ULL);
  z = (z ^ (z >> 33)) * 0xff51afd7ed558ccdULL;
  z = (z ^ (z >> 33)) * 0xc4ceb9fe1a85ec53ULL;
  return Rng(z ^ (z >> 33));
}

// Whether a run of this method and size is worth spreading over threads. An enumeration is
// sized by its non-reversing walks, a bound on the self-avoiding ones.
inline bool worth_threads(const Lattice &lattice, const SamplingMethod &method, std::uint64_t n,
                          std::uint64_t sample_size) {
  if (std::holds_alternative<Enumerate>(method)) {
    const std::uint64_t z = neighbours(lattice, LatticePoint{}).size();
    std::uint64_t walks = n >= 2 ? z : 1;
    for (std::uint64_t i = 2; i < n && walks < PARALLEL_MIN_WORK; ++i) {
      walks *= z - 1;
    }
    return walks >= PARALLEL_MIN_WORK;
  }
  return n != 0 && sample_size >= PARALLEL_MIN_WORK / n && sample_size >= 2 * DIMERIZE_BLOCK;
}

// The enumeration split by prefix over `threads` workers: each subtree's walks are made and
// consumed on one worker and kept apart, then delivered here in prefix order, which is the
// enumeration's. The calling thread shows the delivered walks and polls; a failure is rethrown
// at its subtree's turn, after every earlier walk was delivered, so it is the first one in
// enumeration order and the line shows the count a plain loop would.
template <typename Result, typename Consumer>
void enumerate_split(const Lattice &lattice, std::uint64_t n, std::uint64_t prefix_length,
                     double scale, unsigned threads, Consumer &consume,
                     std::optional<ProgressBar> &bar, InterruptPoll &poll,
                     std::vector<Result> &results) {
  struct Subtree {
    std::vector<Result> results;
    std::exception_ptr failure;
    std::atomic<bool> done{false};
  };
  struct Visitor {
    const WalkSearch &search;
    InterruptPoll &abandoned;
    std::vector<Result> *out;
    Consumer &consume;
    double scale;
    void place(std::size_t, LatticePoint) { abandoned.tick(); }
    void leaf() { out->push_back(consume(to_structure(search.path(), scale))); }
  };
  const std::vector<Walk> prefixes = subtree_prefixes(lattice, prefix_length);
  std::vector<Subtree> subtrees(prefixes.size());
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> limit{prefixes.size()}; // no prefix at or above it is taken
  std::atomic<bool> abandon{false};
  std::atomic<unsigned> finished{0};
  std::mutex setup_mutex;
  std::exception_ptr setup_failure; // a worker that could not start its search
  const auto lower_limit = [&limit](std::uint64_t i) {
    std::uint64_t seen = limit.load(std::memory_order_relaxed);
    while (i < seen && !limit.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
  };
  const auto work = [&] {
    try {
      WalkSearch search(lattice, n);
      InterruptPoll abandoned = abandon_poll(abandon);
      Visitor visitor{search, abandoned, nullptr, consume, scale};
      for (;;) {
        const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= limit.load(std::memory_order_relaxed)) {
          break;
        }
        Subtree &subtree = subtrees[i];
        visitor.out = &subtree.results;
        try {
          search.start(prefixes[i]);
          search.run(visitor);
        } catch (const Abandoned &) {
          break;
        } catch (...) {
          // Every lower prefix was taken before this one; no higher one is taken from now on.
          subtree.failure = std::current_exception();
          lower_limit(i);
        }
        subtree.done.store(true, std::memory_order_release);
      }
    } catch (...) {
      const std::lock_guard lock(setup_mutex);
      setup_failure = std::current_exception();
    }
    finished.fetch_add(1, std::memory_order_release);
  };
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, prefixes.size()));
  ThreadPool pool(threads); // after what the workers use: joined before it goes
  for (unsigned t = 0; t < threads; ++t) {
    pool.submit(work);
  }
  try {
    for (std::size_t delivered = 0; delivered < subtrees.size();) {
      Subtree &subtree = subtrees[delivered];
      if (subtree.done.load(std::memory_order_acquire)) {
        // One step and one poll tick per walk, as a plain loop makes them.
        for (std::size_t k = 0; k < subtree.results.size() + (subtree.failure ? 1 : 0); ++k) {
          if (bar) {
            bar->tick();
          }
          poll.tick();
        }
        if (subtree.failure) {
          std::rethrow_exception(subtree.failure);
        }
        results.insert(results.end(), std::make_move_iterator(subtree.results.begin()),
                       std::make_move_iterator(subtree.results.end()));
        std::vector<Result>().swap(subtree.results);
        ++delivered;
        continue;
      }
      if (finished.load(std::memory_order_acquire) == threads) {
        // Nobody is left to search this subtree: no worker could start.
        const std::lock_guard lock(setup_mutex);
        std::rethrow_exception(setup_failure);
      }
      poll.tick_now();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
    abandon.store(true, std::memory_order_relaxed);
    throw;
  }
}

// Runs one request and returns consume(structure) for every walk, in production order.
// Each walk becomes a fresh Structure (scaled so consecutive points lie arc_length apart)
// handed to the consumer as an rvalue: it may keep it by moving, or only read it.
// With pbar a progress line is shown on standard error and closed before returning, also
// when a consumer or sampler failure unwinds the run (the partial results are dropped).
// Every random draw of the run comes from `rng`, so a seeded generator repeats the whole run.
//
// With threads > 1 the consumer may run on several threads at once. The pivot chain runs on
// the calling thread, the consumer on the others as walks arrive; the enumeration's subtrees
// below short prefixes are made and consumed on the other threads; dimerize draws on every
// thread, each block of samples from its own generator seeded from `rng`. Results keep
// production order and the failure reported is the one of the first failing walk, so only the
// dimerize samples differ from a run on one thread.
//
// poll, when given, ticks on the calling thread once per walk made there and per dimerize
// redraw, and about every millisecond while it waits for the enumeration's threads; a hook
// that throws ends the run as any other failure does.
template <typename Consumer>
auto sample_walks(LatticeKind kind, const SamplingMethod &method, std::uint64_t n,
                  std::uint64_t sample_size, double arc_length, bool pbar, Rng &rng,
                  Consumer &&consume, unsigned threads = 1, InterruptPoll *poll = nullptr)
    -> std::vector<std::decay_t<std::invoke_result_t<Consumer &, Structure &&>>> {
  using Result = std::decay_t<std::invoke_result_t<Consumer &, Structure &&>>;
  InterruptPoll never;
  InterruptPoll &ticks = poll != nullptr ? *poll : never;

  const Lattice lattice = make_lattice(kind);
  const double scale = coordinate_scale(lattice, arc_length);
  if (!worth_threads(lattice, method, n, sample_size)) {
    threads = 1;
  }

  // Declared before the results: it acts once they are freed.
  const TrimOnFailure trim(threads > 1);
  std::vector<Result> results;
  // Declared after the results so that on a failure the line closes before they are dropped.
  std::optional<ProgressBar> bar;

  if (threads > 1 && std::holds_alternative<Dimerize>(method)) {
    const std::uint64_t seed = rng.next_u64();
    if (pbar) {
      bar.emplace(sample_size);
    }
    results.reserve(std::min(sample_size, MAX_RESERVED_RESULTS));
    const std::uint64_t blocks = (sample_size + DIMERIZE_BLOCK - 1) / DIMERIZE_BLOCK;
    // Rounds bound what is held out of order and let the calling thread show progress. Each
    // ends on a barrier where threads wait for the slowest block (draws vary with the redraws):
    // about half a block per thread and round, so many blocks per thread keep that small.
    const std::uint64_t round_blocks = std::uint64_t{threads} * 32;
    std::vector<std::vector<Result>> round(static_cast<std::size_t>(round_blocks));
    // Structures handed back to the caller are allocated on the calling thread, which frees
    // them later: blocks of a worker's heap freed there stay partly in its cache of small
    // blocks and keep that heap from shrinking, so resident memory grew with every call.
    constexpr bool handed_back = std::is_same_v<Result, Structure>;
    std::vector<std::vector<Structure>> slots(handed_back ? round.size() : 0);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      round[i].reserve(DIMERIZE_BLOCK);
      slots[i].resize(DIMERIZE_BLOCK);
    }
    ThreadPool pool(threads - 1); // after the round buffers: joined before they go
    const std::thread::id caller = std::this_thread::get_id();
    for (std::uint64_t first = 0; first < blocks; first += round_blocks) {
      const std::uint64_t count = std::min(round_blocks, blocks - first);
      for (std::uint64_t i = 0; i < slots.size() && i < count; ++i) {
        for (Structure &slot : slots[i]) {
          slot.reserve(static_cast<std::size_t>(n)); // after the last round moved it out
        }
      }
      const auto draw_block = [&](std::uint64_t i) {
        std::vector<Result> &out = round[i];
        out.clear();
        Rng rng = block_rng(seed, first + i);
        const std::uint64_t begin = (first + i) * DIMERIZE_BLOCK;
        const std::uint64_t end = std::min(sample_size, begin + DIMERIZE_BLOCK);
        // Only the calling thread polls: the poll is its own, and it may run Python.
        InterruptPoll idle;
        InterruptPoll &block_ticks = std::this_thread::get_id() == caller ? ticks : idle;
        for (std::uint64_t k = begin; k < end; ++k) {
          Structure structure;
          if constexpr (handed_back) {
            structure = std::move(slots[i][k - begin]);
          }
          to_structure(dimerize(lattice, n, rng, block_ticks), scale, structure);
          out.push_back(consume(std::move(structure)));
          block_ticks.tick();
        }
      };
      try {
        parallel_for(pool, count, draw_block);
      } catch (...) {
        // Every block before the failing one is complete: show the steps a plain loop would
        // have shown, the failing one included.
        for (std::uint64_t i = 0; bar && i < count; ++i) {
          const std::uint64_t begin = (first + i) * DIMERIZE_BLOCK;
          const bool complete =
              round[i].size() == std::min(sample_size, begin + DIMERIZE_BLOCK) - begin;
          for (std::size_t k = 0; k < round[i].size() + (complete ? 0 : 1); ++k) {
            bar->tick();
          }
          if (!complete) {
            break;
          }
        }
        throw;
      }
      for (std::uint64_t i = 0; i < count; ++i) {
        for (Result &result : round[i]) {
          if (bar) {
            bar->tick();
          }
          results.push_back(std::move(result));
        }
      }
    }
    if (bar) {
      bar->close();
    }
    return results;
  }

  if (threads > 1) {
    // The walks are made here and scored elsewhere; steps are shown as results arrive, so a
    // failure shows the count a plain loop would.
    const auto deliver = [&](Result &&result) {
      if (bar) {
        bar->tick();
      }
      results.push_back(std::move(result));
    };
    const std::size_t batch = std::clamp<std::size_t>(
        static_cast<std::size_t>(8192 / std::max<std::uint64_t>(n, 1)), 16, 1024);
    const auto run = [&](auto &&make_walks) {
      OrderedBatches<Structure, Result, std::remove_reference_t<Consumer>, decltype(deliver)>
          batches(threads - 1, batch, consume, deliver);
      try {
        std::exception_ptr making_failed;
        bool scoring = false; // a failure inside push is a scored walk's, already in order
        try {
          make_walks([&](const Walk &walk) {
            Structure structure = to_structure(walk, scale);
            scoring = true;
            batches.push(std::move(structure));
            scoring = false;
          });
        } catch (...) {
          if (scoring) {
            throw;
          }
          making_failed = std::current_exception();
        }
        // The walks made before a failure to make one are scored first: theirs comes first.
        batches.finish();
        if (making_failed) {
          std::rethrow_exception(making_failed);
        }
      } catch (...) {
        if (bar) {
          bar->tick();
        }
        throw;
      }
    };
    if (std::holds_alternative<Enumerate>(method)) {
      if (pbar) {
        bar.emplace(std::nullopt);
      }
      // A length of 1 is the origin alone: one subtree, the whole search.
      const std::uint64_t prefix_length =
          std::max<std::uint64_t>(split_prefix_length(lattice, n, threads), 1);
      enumerate_split(lattice, n, prefix_length, scale, threads, consume, bar, ticks, results);
    } else {
      const Pivot &pivot = std::get<Pivot>(method);
      PivotChain chain(lattice, n, rng, pivot.thermalization_factor, pivot.autocorrelation_factor);
      if (pbar) {
        bar.emplace(sample_size);
      }
      results.reserve(std::min(sample_size, MAX_RESERVED_RESULTS));
      run([&](const auto &emit) {
        for (std::uint64_t i = 0; i < sample_size; ++i) {
          emit(chain.next_sample());
          ticks.tick();
        }
      });
    }
    if (bar) {
      bar->close();
    }
    return results;
  }

  const auto emit = [&](const Walk &walk) {
    results.push_back(consume(to_structure(walk, scale)));
    ticks.tick();
  };

  if (std::holds_alternative<Enumerate>(method)) {
    WalkEnumerator enumerator(lattice, n);
    if (pbar) {
      bar.emplace(std::nullopt);
    }
    results.reserve(4);
    while (const Walk *walk = enumerator.next()) {
      if (bar) {
        bar->tick();
      }
      emit(*walk);
    }
  } else if (const auto *pivot = std::get_if<Pivot>(&method)) {
    // Thermalises before returning, so the line appears only once sampling proper starts.
    PivotChain chain(lattice, n, rng, pivot->thermalization_factor, pivot->autocorrelation_factor);
    if (pbar) {
      bar.emplace(sample_size);
    }
    results.reserve(std::min(sample_size, MAX_RESERVED_RESULTS));
    for (std::uint64_t i = 0; i < sample_size; ++i) {
      if (bar) {
        bar->tick();
      }
      emit(chain.next_sample());
    }
  } else {
    if (pbar) {
      bar.emplace(sample_size);
    }
    results.reserve(std::min(sample_size, MAX_RESERVED_RESULTS));
    for (std::uint64_t i = 0; i < sample_size; ++i) {
      if (bar) {
        bar->tick();
      }
      emit(dimerize(lattice, n, rng, ticks));
    }
  }

  if (bar) {
    bar->close();
  }
  return results;
}

} // namespace vexa
