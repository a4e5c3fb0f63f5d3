/*
 * Tests build_inflow_histogram, which turns paired observation times and concentrations into
 * steps. The first step keeps its own time, and each later step sits halfway between its
 * observation and the one before it: {2, 4, 8} gives {2, 3, 6}. DCSTEP is the change in
 * concentration from the previous observation, and CHIST keeps the deck concentration.
 */
#include "model/inflow_histogram.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavo {
namespace {

// One case: the deck lists, then the expected step times and increments.
struct HistogramCase {
  const char* name;
  std::vector<double> times, concentrations;
  std::vector<double> tstep, dcstep;
};

TEST(BuildInflowHistogram, StepsFromObservations) {
  const HistogramCase cases[] = {
      {"pulse", {0, 10}, {1.0, 0.0}, {0, 5}, {1.0, -1.0}},
      {"three observations", {2, 4, 8}, {3.0, 3.0, 1.0}, {2, 3, 6}, {3.0, 0.0, -2.0}},
      {"one observation", {7.5}, {0.25}, {7.5}, {0.25}},
      {"no observations", {}, {}, {}, {}},
      // Deck order is kept: decreasing times give decreasing step times.
      {"decreasing times", {10, 4, 6}, {1.0, 2.0, 0.5}, {10, 7, 5}, {1.0, 1.0, -1.5}},
      // Lists of unequal length pair up to the shorter one.
      {"unequal lists", {0, 10, 20}, {1.0, 0.0}, {0, 5}, {1.0, -1.0}},
  };
  for (const HistogramCase& c : cases) {
    const InflowHistogram h = build_inflow_histogram(c.times, c.concentrations);
    std::vector<double> tstep, dcstep, chist;
    for (const InflowStep& step : h.steps) {
      tstep.push_back(step.TSTEP);
      dcstep.push_back(step.DCSTEP);
      chist.push_back(step.CHIST);
    }
    EXPECT_EQ(tstep, c.tstep) << c.name;
    EXPECT_EQ(dcstep, c.dcstep) << c.name;
    // The expected CHIST is the deck concentrations cut to the number of steps, which matters for
    // the case with unequal list lengths.
    EXPECT_EQ(chist, std::vector<double>(
                         c.concentrations.begin(),
                         c.concentrations.begin() + static_cast<std::ptrdiff_t>(c.tstep.size())))
        << c.name;
  }
}

}  // namespace
}  // namespace tavo
