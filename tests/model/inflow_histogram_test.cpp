#include "model/inflow_histogram.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavo {
namespace {

struct HistogramCase {
  const char* name;
  std::int32_t nhist;
  std::vector<double> times, concentrations;
  std::vector<double> tstep, dcstep;
};

TEST(BuildInflowHistogram, StepsFromObservations) {
  const HistogramCase cases[] = {
      {"pulse", 2, {0, 10}, {1.0, 0.0}, {0, 5}, {1.0, -1.0}},
      {"three observations", 3, {2, 4, 8}, {3.0, 3.0, 1.0}, {2, 3, 6}, {3.0, 0.0, -2.0}},
      {"one observation", 1, {7.5}, {0.25}, {7.5}, {0.25}},
      {"no observations", 0, {}, {}, {}, {}},
      {"negative count", -3, {}, {}, {}, {}},
      // Deck order is kept: decreasing times give decreasing step times.
      {"decreasing times", 3, {10, 4, 6}, {1.0, 2.0, 0.5}, {10, 7, 5}, {1.0, 1.0, -1.5}},
  };
  for (const HistogramCase& c : cases) {
    TransportInput in;
    in.NHIST = c.nhist;
    in.THIST = c.times;
    in.CHIST = c.concentrations;
    const InflowHistogram h = build_inflow_histogram(in, 1.0);
    EXPECT_EQ(h.count, c.nhist) << c.name;
    EXPECT_EQ(h.INFLOW_FLAG, 1.0) << c.name;
    EXPECT_EQ(h.TSTEP, c.tstep) << c.name;
    EXPECT_EQ(h.DCSTEP, c.dcstep) << c.name;
  }
}

}  // namespace
}  // namespace tavo
