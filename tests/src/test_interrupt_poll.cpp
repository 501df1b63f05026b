// Interrupt polling: clock reads stay rare on fast loops and keep up with slow ones, and a hook
// that throws stops every long loop (sampling on one thread and on several, dimerize's redraws,
// minimisation) with its progress line closed and counted.
#include "interrupt_poll.hpp"

#include "dimerize.hpp"
#include "fd_capture.hpp"
#include "minimize.hpp"
#include "progress.hpp"
#include "sampling.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::StderrCapture;

// A hook that counts its calls and stops the loop at call `stop_at` (never when 0).
struct CountingHook {
  int calls = 0;
  int stop_at = 0;

  static void run(void *context) {
    auto &hook = *static_cast<CountingHook *>(context);
    if (++hook.calls == hook.stop_at) {
      throw Stop("interrupted");
    }
  }
  InterruptPoll poll(std::chrono::nanoseconds interval) { return {&run, this, interval}; }
};

TEST(InterruptPoll, FastLoopsReadTheClockEveryFewThousandTicks) {
  CountingHook hook;
  InterruptPoll poll = hook.poll(1h);
  constexpr std::uint64_t ticks = 1'000'000;
  for (std::uint64_t i = 0; i < ticks; ++i) {
    poll.tick();
  }
  EXPECT_EQ(hook.calls, 0); // the interval has not passed
  // The stride doubles up to MAX_STRIDE while reads come faster than READ_SPACING / 2.
  EXPECT_LE(poll.clock_reads(), 2 * ticks / InterruptPoll::MAX_STRIDE + 16);
  EXPECT_GE(poll.clock_reads(), ticks / InterruptPoll::MAX_STRIDE);
}

TEST(InterruptPoll, SlowTicksReadTheClockEachTimeAndCallTheHookOnceTheIntervalPassed) {
  CountingHook hook;
  InterruptPoll poll = hook.poll(0ns);
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(2ms); // longer than READ_SPACING / 2: the stride stays 1
    poll.tick();
  }
  EXPECT_EQ(poll.clock_reads(), 5U);
  EXPECT_EQ(hook.calls, 5);
}

TEST(InterruptPoll, WithoutHookNothingIsRead) {
  InterruptPoll poll;
  for (int i = 0; i < 100000; ++i) {
    poll.tick();
  }
  EXPECT_EQ(poll.clock_reads(), 0U);
}

// A loop that waits for other threads ticks seldom: after fast ticks lengthened the stride, each
// of its ticks must still read the clock and call the hook once the interval passed.
TEST(InterruptPoll, TickNowReadsTheClockWhateverTheStride) {
  CountingHook hook;
  InterruptPoll poll = hook.poll(0ns);
  for (int i = 0; i < 100000; ++i) {
    poll.tick();
  }
  const std::uint64_t reads = poll.clock_reads();
  const int calls = hook.calls;
  for (int i = 0; i < 3; ++i) {
    poll.tick_now();
  }
  EXPECT_EQ(poll.clock_reads(), reads + 3);
  EXPECT_EQ(hook.calls, calls + 3);
  InterruptPoll never;
  never.tick_now(); // no hook: nothing to read or call
  EXPECT_EQ(never.clock_reads(), 0U);
}

// Direct draws (at most 50 points) are short and do not tick; longer walks join two halves
// and tick at every attempt, so a hook that stops at once stops them.
TEST(InterruptPoll, DimerizeTicksAtEveryJoinAttempt) {
  struct Case {
    std::uint64_t n;
    bool stops;
  };
  const Case cases[] = {{2, false}, {50, false}, {51, true}, {400, true}};
  const Lattice lattice = make_lattice(LatticeKind::Cubic);
  Rng rng(5);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    CountingHook hook{0, 1};
    InterruptPoll poll = hook.poll(0ns);
    if (c.stops) {
      EXPECT_THROW(dimerize(lattice, c.n, rng, poll), Stop);
    } else {
      EXPECT_EQ(dimerize(lattice, c.n, rng, poll).size(), c.n);
    }
    EXPECT_EQ(hook.calls, c.stops ? 1 : 0);
  }
}

// The count on the final progress line ("n/N" or "nit").
std::string final_count(const std::string &err) {
  const std::size_t start = err.rfind('\r');
  const std::string line = err.substr(start == std::string::npos ? 0 : start + 1);
  const std::size_t end = line.find(" [");
  const std::size_t bar = line.rfind("| ", end);
  return line.substr(bar == std::string::npos ? 0 : bar + 2, end - (bar + 2));
}

TEST(InterruptPoll, AThrowingHookStopsSamplingOnOneThreadAndOnSeveral) {
  struct Case {
    const char *name;
    SamplingMethod method;
    std::uint64_t n;
  };
  const Case cases[] = {
      {"enumerate", Enumerate{}, 12},
      {"pivot", Pivot{2, 2}, 30},
      {"dimerize", Dimerize{}, 20},
  };
  for (const Case &c : cases) {
    for (const unsigned threads : {1U, 2U}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      // Every clock read calls the hook; the 20th stops the run long before its end.
      CountingHook hook{0, 20};
      InterruptPoll poll = hook.poll(0ns);
      std::string err_text;
      {
        StderrCapture err;
        EXPECT_THROW(sample_walks(
                         LatticeKind::Cubic, c.method, c.n, std::uint64_t{1} << 40, 3.8, true,
                         thread_rng(), [](Structure &&s) { return s.size(); }, threads, &poll),
                     Stop);
        err_text = err.text();
      }
      EXPECT_EQ(hook.calls, 20);
      EXPECT_EQ(open_progress_bars(), 0U);
      ASSERT_FALSE(err_text.empty());
      EXPECT_EQ(err_text.back(), '\n');
      const std::string count = final_count(err_text);
      EXPECT_NE(count.rfind("0/", 0), 0U) << count; // progress was shown before the stop
      EXPECT_FALSE(count.empty());
    }
  }
}

// On several threads the calling thread polls while the others search; they give up when the
// poll stops the call.
TEST(InterruptPoll, AThrowingHookStopsMinimisation) {
  const ContactEnergyTable table = {{U'A', {{U'A', -1.0}}}};
  struct Case {
    const char *name;
    bool pbar;
    unsigned threads;
  };
  for (const Case c : {Case{"quiet", false, 1}, Case{"pbar", true, 1}, Case{"quiet", false, 2},
                       Case{"pbar", true, 3}}) {
    SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(c.threads));
    CountingHook hook{0, 3};
    InterruptPoll poll = hook.poll(0ns);
    {
      StderrCapture err;
      EXPECT_THROW(minimize(16, make_contact_energy_cost(table, std::string(16, 'A'), 1, 7.8),
                            LatticeKind::Cubic, c.pbar, 3.8, &poll, c.threads),
                   Stop);
      EXPECT_EQ(err.text().empty(), !c.pbar);
    }
    EXPECT_EQ(hook.calls, 3);
    EXPECT_EQ(open_progress_bars(), 0U);
  }
}

} // namespace
} // namespace vexa

namespace vexa {
namespace {

// A fit that cuts nearly every subtree reaches few walks: the poll ticks on every point placed,
// in the searches that prepare the bounds as well, so it still stops soon.
TEST(InterruptPoll, AThrowingHookStopsALongRmsdFit) {
  Structure chain(70);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const double t = 1.7 * static_cast<double>(i);
    chain[i] = {2.3 * std::cos(t), 2.3 * std::sin(t), 1.5 * static_cast<double>(i)};
  }
  for (const unsigned threads : {1U, 2U}) {
    for (const int stop_at : {1, 40}) {
      SCOPED_TRACE("stop at " + std::to_string(stop_at) + ", threads " + std::to_string(threads));
      CountingHook hook{0, stop_at};
      InterruptPoll poll = hook.poll(0ns);
      EXPECT_THROW(minimize(chain.size(), RmsdCost{prepare_ground_truth({chain})}, LatticeKind::Fcc,
                            false, 3.8, &poll, threads),
                   Stop);
      EXPECT_EQ(hook.calls, stop_at);
    }
  }
}

} // namespace
} // namespace vexa
