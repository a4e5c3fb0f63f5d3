#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "laplace/full_problem.h"
#include "solve/accurate_evaluation.h"

namespace tavo {
namespace {

// The fully loaded problem (both regions, kinetic sites, decay in all phases, initial values, a
// unit pulse from 0 to 3) for both inlet types and all three outlets, at the inlet, inside and at
// the outlet, just after the pulse ends and later. Reference: tests/data/full_model_reference.csv,
// an independent 40-digit solution of the transformed equations inverted with mpmath's Talbot
// contour (tests/reference/full_model_reference.py).
TEST(AccurateEvaluation, MatchesHighPrecisionFullModel) {
  std::ifstream in(std::string(TAVO_TEST_DATA) + "/full_model_reference.csv");
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);  // header
  int rows = 0;
  while (std::getline(in, line)) {
    for (char& c : line) c = c == ',' ? ' ' : c;
    std::istringstream fields(line);
    int inflow = 0, outflow = 0;
    double t = 0, x = 0, Cm = 0, Cim = 0, Cflux = 0;
    fields >> inflow >> outflow >> t >> x >> Cm >> Cim >> Cflux;
    ASSERT_TRUE(fields) << line;
    const TransportProblem pr = testing::full_problem(inflow == 3 ? 1.0 : 0.0, outflow);
    AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
    const AccurateValues v = eval.at(t, x);
    const std::string where = "inflow " + std::to_string(inflow) + " outflow " +
                              std::to_string(outflow) + " t " + std::to_string(t) + " x " +
                              std::to_string(x);
    for (auto [value, error, reference] :
         {std::tuple{v.Cm, v.Cm_error, Cm}, std::tuple{v.Cim, v.Cim_error, Cim},
          std::tuple{v.Cflux, v.Cflux_error, Cflux}}) {
      EXPECT_LE(std::fabs(value - reference), 1e-10) << where;
      // The reference is given to 20 digits: its own rounding is below 1e-19.
      EXPECT_GE(error + 1e-17, std::fabs(value - reference)) << where;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 72);
}

}  // namespace
}  // namespace tavo
