// The sample_solutions operation after its words are resolved: the walks themselves, as
// structures in production order.
#pragma once

#include "lattice.hpp"
#include "rng.hpp"
#include "sampling.hpp"
#include "sampling_method.hpp"
#include "walk.hpp"

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace vexa {

// The consumer that keeps every structure as it is.
inline Structure keep_structure(Structure &&structure) { return std::move(structure); }

// sample_size structures of len points under Pivot and Dimerize; every self-avoiding walk of
// len points under Enumerate (sample_size ignored). Only dimerize gains from threads here: the
// other methods make their walks on one thread and keeping one costs nothing.
inline std::vector<Structure> sample_solutions(std::uint64_t len, std::uint64_t sample_size,
                                               const SamplingMethod &method, LatticeKind kind,
                                               double arc_length, bool pbar, Rng &rng,
                                               unsigned threads = 1,
                                               InterruptPoll *poll = nullptr) {
  return sample_walks(kind, method, len, sample_size, arc_length, pbar, rng, keep_structure,
                      std::holds_alternative<Dimerize>(method) ? threads : 1, poll);
}

} // namespace vexa
