// The results table: header, then one line per point, the data file holding the same lines.
#include "output/result_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "solve/small_sweep.h"

namespace tavo {
namespace {

// Times at or below zero need no inversion: every point carries the initial concentrations.
TEST(ResultTable, ProfilesThenBreakthroughCurvesInOneTable) {
  const TransportInput input = testing::small_sweep();
  const TransportProblem problem = *make_transport_problem(input);
  for (bool reference : {true, false}) {
    ResultStream out;
    write_result_table(out, problem, sweep_request(input),
                       EvaluationOptions{.reference_engine = reference});
    std::istringstream lines(out.data);
    std::vector<std::string> times, positions;
    for (std::string time, position, cm, cim; lines >> time >> position >> cm >> cim;) {
      times.push_back(time);
      positions.push_back(position);
      EXPECT_EQ(cm, "1.000000E-01");
      EXPECT_EQ(cim, "2.000000E-01");
    }
    const std::string stars(12, '*');
    EXPECT_EQ(times, (std::vector<std::string>{"0.000000E+00", "0.000000E+00", "0.000000E+00",
                                               stars, stars, stars, stars, "0.000000E+00"}));
    EXPECT_EQ(positions, (std::vector<std::string>{"0.000000E+00", "5.000000E-01", "1.000000E+00",
                                                   "0.000000E+00", "5.000000E-01", "1.000000E+00",
                                                   "7.000000E+00", "7.000000E+00"}));
    EXPECT_TRUE(out.report.ends_with(out.data)) << "the report's table holds the same lines";
  }
}

}  // namespace
}  // namespace tavo
