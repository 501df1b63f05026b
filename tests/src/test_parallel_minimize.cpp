// Exhaustive minimisation on several threads, as the calling thread sees it: the progress line
// counts every walk of every thread once and is closed, also when a walk's cost fails.
#include "minimize.hpp"

#include "fd_capture.hpp"
#include "progress.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vexa {
namespace {

using testing::StderrCapture;

// The count on the final line, "{n}it".
std::string final_count(const std::string &err) {
  const std::size_t start = err.rfind('\r');
  const std::string line = err.substr(start == std::string::npos ? 0 : start + 1);
  return line.substr(0, line.find(" ["));
}

TEST(ParallelMinimize, ProgressCountsEveryWalkOfEveryThread) {
  ContactEnergyTable table;
  table[U'H'][U'H'] = -1.0;
  table[U'H'][U'P'] = table[U'P'][U'H'] = table[U'P'][U'P'] = 0.0;
  // Self-avoiding walks of 8 points on the cubic lattice: 81390 (OEIS A001412, 7 steps).
  for (const unsigned threads : {1U, 2U, 7U}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string err_text;
    {
      StderrCapture err;
      minimize(8, make_contact_energy_cost(table, "HPPHHPHP", 1, 7.8), LatticeKind::Cubic, true,
               3.8, nullptr, threads);
      err_text = err.text();
    }
    EXPECT_EQ(open_progress_bars(), 0U);
    EXPECT_EQ(final_count(err_text), "81390it") << err_text;
  }
}

TEST(ParallelMinimize, FailingCostClosesTheLine) {
  ContactEnergyTable table;
  table[U'H'][U'H'] = -1.0;
  for (const unsigned threads : {2U, 7U}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::string err_text;
    {
      StderrCapture err;
      // Built for 7 residues, scored on walks of 8: every walk fails.
      EXPECT_THROW(minimize(8, make_contact_energy_cost(table, "HHHHHHH", 1, 7.8),
                            LatticeKind::Cubic, true, 3.8, nullptr, threads),
                   Stop);
      err_text = err.text();
    }
    EXPECT_EQ(open_progress_bars(), 0U);
    ASSERT_FALSE(err_text.empty());
    EXPECT_EQ(err_text.back(), '\n');
  }
}

} // namespace
} // namespace vexa
