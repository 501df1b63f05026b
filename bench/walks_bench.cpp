// Dimerize samples per second against the plain rejection sampler (whole random walks with
// reversals, all-pairs test, joins tested with a fresh hash set), and enumerated walks per
// second against the plain Visit/Backtrack stack search. Runs are interleaved; medians printed
// with ratios. The plain sampler gets a time budget and shows "—" if it yields no sample.
// Rates are per second of this thread's CPU time: on a shared machine wall time also counts
// the time other processes hold the core.
#include "dimerize.hpp"
#include "enumeration.hpp"
#include "lattice.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace {

using vexa::Lattice;
using vexa::LatticeKind;
using vexa::LatticePoint;
using vexa::Rng;
using vexa::Walk;
// Reads this thread's CPU clock and folds seconds and nanoseconds into one double, so the rates
// below leave out the time other processes hold the core.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double seconds_since(double start) { return cpu_seconds() - start; }

// Sorts its own copy and takes the middle value, or for an even count the mean of the two middle
// ones: {4, 1, 3, 2} sorts to 1, 2, 3, 4, mid is 2, and the result is (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

const char *name(LatticeKind kind) { return lattice_name(kind).data(); }

// The plain sampler, step by step: gives up (nullopt) once `deadline` passes.
struct PlainDimerize {
  // The lattice and generator are held by reference, so both must outlive the sampler; the
  // generator is the one the fast side also draws from.
  const Lattice &lattice;
  Rng &rng;
  // An absolute point on the thread CPU clock, shared by every recursive call, so one budget
  // covers a whole sample and all its halves.
  double deadline; // in cpu_seconds()

  // Short walks come from plain rejection; longer ones join two recursively drawn halves of n / 2
  // and n - n / 2 + 1 points, whose shared joint is counted once. For n = 200 the halves are 100
  // and 101 points, each split again into 50 and 51, and 100 + 101 - 1 = 200. A join with a
  // repeated site draws both halves again, and a nullopt from any half ends the whole sample.
  std::optional<Walk> operator()(std::uint64_t n) {
    if (n <= 50) {
      for (std::uint64_t attempt = 0;; ++attempt) {
        // The clock is read only every 1024th attempt to keep it out of the loop; attempt 0 reads
        // it, so a deadline already past returns at once.
        if (attempt % 1024 == 0 && cpu_seconds() > deadline) {
          return std::nullopt;
        }
        Walk w = vexa::random_walk(lattice, n, rng);
        if (all_pairs_distinct(w)) {
          return w;
        }
      }
    }
    for (;;) {
      std::optional<Walk> w1 = (*this)(n / 2);
      if (!w1) {
        return std::nullopt;
      }
      std::optional<Walk> w2 = (*this)(n - n / 2 + 1);
      if (!w2) {
        return std::nullopt;
      }
      const LatticePoint joint = w1->back();
      // On the tetrahedral lattice, when the joint is an odd site the second half's points are
      // subtracted from the joint instead of added, mirroring that half through it.
      const bool reflect = lattice.kind == LatticeKind::Tetrahedral && vexa::is_odd_site(joint);
      Walk w = *w1;
      // Starting at 1 skips the second half's first point, which is taken as the joint itself.
      for (std::size_t j = 1; j < w2->size(); ++j) {
        w.push_back(reflect ? joint - (*w2)[j] : joint + (*w2)[j]);
      }
      // A new set per join, reserved to the walk's size so inserts do not rehash; the first failed
      // insert is enough to reject the join.
      std::unordered_set<LatticePoint, vexa::LatticePointHash> seen;
      seen.reserve(w.size());
      bool repeat = false;
      for (const LatticePoint &p : w) {
        if (!seen.insert(p).second) {
          repeat = true;
          break;
        }
      }
      if (!repeat) {
        return w;
      }
    }
  }

  // Compares every pair, at most 1225 comparisons for the 50 points this is called with.
  static bool all_pairs_distinct(const Walk &w) {
    for (std::size_t i = 0; i < w.size(); ++i) {
      for (std::size_t j = i + 1; j < w.size(); ++j) {
        if (w[i] == w[j]) {
          return false;
        }
      }
    }
    return true;
  }
};

// The plain enumeration: explicit Visit/Backtrack stack, linear repeat scan, a neighbour list
// per expanded point, a copy per returned walk. Counts walks; the end points keep the work live.
std::uint64_t plain_enumeration(const Lattice &lattice, std::size_t n, std::int64_t &checksum) {
  struct Backtrack {};
  // Each popped point is appended to the path with a Backtrack marker pushed above its children,
  // so the marker pops after all of them and removes the point again.
  std::vector<std::variant<LatticePoint, Backtrack>> stack{LatticePoint{}};
  Walk path;
  std::uint64_t count = 0;
  while (!stack.empty()) {
    const auto entry = stack.back();
    stack.pop_back();
    if (std::holds_alternative<Backtrack>(entry)) {
      if (!path.empty()) {
        path.pop_back();
      }
      continue;
    }
    const LatticePoint p = std::get<LatticePoint>(entry);
    path.push_back(p);
    stack.emplace_back(Backtrack{});
    // Scans every earlier point of the path; on a repeat the marker is already pushed, so the
    // repeated point is still removed.
    if (std::find(path.begin(), path.end() - 1, p) != path.end() - 1) {
      continue;
    }
    if (path.size() == n) {
      // The copy is the cost the plain search pays per walk; reading its end point into the
      // checksum keeps it from being dropped.
      const Walk copy = path;
      checksum += copy.back().x;
      ++count;
      continue;
    }
    // Neighbours are pushed in list order, so the last one is expanded first.
    const vexa::Neighbours around = vexa::neighbours(lattice, p);
    const std::vector<LatticePoint> list(around.begin(), around.end());
    for (const LatticePoint &q : list) {
      stack.emplace_back(q);
    }
  }
  return count;
}

// Counts walks from the enumerator until next() returns null; the count is checked against the
// plain search's count for the same n.
std::uint64_t fast_enumeration(const Lattice &lattice, std::size_t n, std::int64_t &checksum) {
  vexa::WalkEnumerator enumerator(lattice, n);
  std::uint64_t count = 0;
  while (const Walk *walk = enumerator.next()) {
    checksum += walk->back().x;
    ++count;
  }
  return count;
}

// Rounds per configuration, the least CPU time per timed side in a round, and the plain sampler's
// deadline per round.
constexpr int ROUNDS = 5;
constexpr double ROUND_SECONDS = 0.25;
constexpr double PLAIN_BUDGET_SECONDS = 2.0;

void bench_dimerize() {
  std::printf("dimerize: samples per CPU second, median of %d interleaved rounds of >= %.2f s;\n"
              "plain sampler budget %.1f s per round, \"—\" when it yields no sample\n\n",
              ROUNDS, ROUND_SECONDS, PLAIN_BUDGET_SECONDS);
  std::printf("%-12s %5s %14s %14s %10s\n", "lattice", "n", "dimerize", "plain", "speed-up");
  std::int64_t checksum = 0;
  for (std::uint64_t n : {50, 100, 200}) {
    for (LatticeKind kind :
         {LatticeKind::Tetrahedral, LatticeKind::Fcc, LatticeKind::Bcc, LatticeKind::Cubic}) {
      const Lattice lattice = vexa::make_lattice(kind);
      // One generator per n, drawn from by both sides in turn.
      Rng rng(12345 + n);
      std::vector<double> fast_rates;
      std::vector<double> plain_rates;
      bool plain_gave_up = false;
      for (int round = 0; round < ROUNDS; ++round) {
        double start = cpu_seconds();
        std::uint64_t samples = 0;
        // The loop runs at least one sample even when a sample alone outlasts the round.
        do {
          checksum += vexa::dimerize(lattice, n, rng).back().x;
          ++samples;
        } while (seconds_since(start) < ROUND_SECONDS);
        fast_rates.push_back(static_cast<double>(samples) / seconds_since(start));

        // Once the plain sampler has failed in a round it is skipped for the rest, and the row
        // shows "—" even if earlier rounds had rates.
        if (plain_gave_up) {
          continue;
        }
        start = cpu_seconds();
        PlainDimerize plain{lattice, rng, start + PLAIN_BUDGET_SECONDS};
        samples = 0;
        // The plain sampler keeps going past the round's time until it has one sample; the
        // deadline then ends it. A later sample can also meet the deadline, and the rate counts
        // only the samples finished.
        while (samples == 0 || seconds_since(start) < ROUND_SECONDS) {
          const std::optional<Walk> w = plain(n);
          if (!w) {
            break;
          }
          checksum += w->back().x;
          ++samples;
        }
        if (samples == 0) {
          plain_gave_up = true;
        } else {
          plain_rates.push_back(static_cast<double>(samples) / seconds_since(start));
        }
      }
      const double fast = median(fast_rates);
      if (plain_gave_up) {
        std::printf("%-12s %5llu %14.0f %14s %10s\n", name(kind),
                    static_cast<unsigned long long>(n), fast, "—", "—");
      } else {
        const double plain = median(plain_rates);
        std::printf("%-12s %5llu %14.0f %14.2f %9.0fx\n", name(kind),
                    static_cast<unsigned long long>(n), fast, plain, fast / plain);
      }
      // Flushed per row because a configuration can take seconds.
      std::fflush(stdout);
    }
  }
  std::printf("(checksum %lld)\n\n", static_cast<long long>(checksum));
}

void bench_enumeration() {
  const Lattice cubic = vexa::make_lattice(LatticeKind::Cubic);
  std::int64_t checksum = 0;
  std::printf("enumeration on cubic: walks per CPU second, median of 3 interleaved runs\n\n");
  std::printf("%5s %12s %14s %14s %10s\n", "n", "walks", "enumerator", "plain", "speed-up");
  {
    constexpr std::size_t n = 11;
    std::vector<double> fast;
    std::vector<double> plain;
    std::uint64_t walks = 0;
    for (int run = 0; run < 3; ++run) {
      double start = cpu_seconds();
      walks = fast_enumeration(cubic, n, checksum);
      fast.push_back(static_cast<double>(walks) / seconds_since(start));
      start = cpu_seconds();
      const std::uint64_t plain_walks = plain_enumeration(cubic, n, checksum);
      plain.push_back(static_cast<double>(plain_walks) / seconds_since(start));
      // A mismatch is printed but does not stop the run.
      if (plain_walks != walks) {
        std::printf("walk counts differ: %llu and %llu\n", static_cast<unsigned long long>(walks),
                    static_cast<unsigned long long>(plain_walks));
      }
    }
    std::printf("%5zu %12llu %14.0f %14.0f %9.1fx\n", n, static_cast<unsigned long long>(walks),
                median(fast), median(plain), median(fast) / median(plain));
  }
  {
    // n = 12 times only the enumerator; the plain columns stay blank.
    constexpr std::size_t n = 12;
    std::vector<double> fast;
    std::uint64_t walks = 0;
    for (int run = 0; run < 3; ++run) {
      const double start = cpu_seconds();
      walks = fast_enumeration(cubic, n, checksum);
      fast.push_back(static_cast<double>(walks) / seconds_since(start));
    }
    std::printf("%5zu %12llu %14.0f %14s %10s\n", n, static_cast<unsigned long long>(walks),
                median(fast), "", "");
  }
  std::printf("(checksum %lld)\n", static_cast<long long>(checksum));
}

} // namespace

int main(int argc, char **argv) {
  // "dimerize" or "enumerate" runs one part and no argument runs both; any other word runs neither
  // and still returns 0.
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "dimerize") {
    bench_dimerize();
  }
  if (only.empty() || only == "enumerate") {
    bench_enumeration();
  }
  return 0;
}
