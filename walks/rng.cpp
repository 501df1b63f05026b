#include "rng.hpp"

#include "stop.hpp"

#include <pthread.h>

#include <atomic>
#include <random>

namespace vexa {

std::uint64_t Rng::uniform(std::uint64_t lo, std::uint64_t hi) {
  if (lo >= hi) {
    throw Stop("cannot sample empty range");
  }
  return lo + below(hi - lo);
}

namespace {

// Bumped in every child process by a fork handler: a forked child would otherwise go on with
// its parent's state and draw the parent's numbers, like every sibling forked from that state.
std::atomic<std::uint64_t> fork_generation{0};

void after_fork_in_child() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t os_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

struct ThreadGenerator {
  Rng rng;
  std::uint64_t generation;
};

} // namespace

Rng &thread_rng() {
  // Registered before any generator exists, so every generator that a fork copies is renewed.
  [[maybe_unused]] static const int registered =
      pthread_atfork(nullptr, nullptr, after_fork_in_child);
  const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  thread_local ThreadGenerator state{Rng(os_seed()), generation};
  if (state.generation != generation) {
    state = ThreadGenerator{Rng(os_seed()), generation};
  }
  return state.rng;
}

} // namespace vexa
