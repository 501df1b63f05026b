#include "enumeration.hpp"

#include "walk_search.hpp"

#include <optional>

namespace vexa {

namespace {

// Hands each complete walk out by pausing the search on it.
struct PauseAtEachWalk {
  AfterLeaf leaf() { return AfterLeaf::Pause; }
};

} // namespace

// The search is built at the first call, so an enumerator costs nothing until it is used.
struct WalkEnumerator::State {
  Lattice lattice;
  std::uint64_t n = 0;
  std::optional<WalkSearch> search;
};

WalkEnumerator::WalkEnumerator(const Lattice &lattice, std::uint64_t n)
    : state_(new State{lattice, n, std::nullopt}) {}

WalkEnumerator::~WalkEnumerator() { delete state_; }

const Walk *WalkEnumerator::next() {
  State &s = *state_;
  if (!s.search.has_value()) {
    s.search.emplace(s.lattice, s.n);
  }
  PauseAtEachWalk visitor;
  return s.search->run(visitor) ? &s.search->path() : nullptr;
}

} // namespace vexa
