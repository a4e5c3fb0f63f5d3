#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "closed_forms.h"
#include "laplace/full_problem.h"
#include "solve/accurate_evaluation.h"
#include "solve/point_concentrations.h"

namespace tavo {
namespace {

using testing::EquilibriumColumn;

// A single-region column with equilibrium sorption (theta 0.4, RHOb 1.6, retardation R, pore
// velocity 1, dispersion 1 / Pe), started clean with no solute flowing in, and zero-order
// production in the water (GM) and on the sorbent (GM1): together g = GM + RHOb GM1 / theta per
// unit of the water's concentration.
TransportProblem producing_column(double Pe, double R, bool flux_inlet, double GM, double GM1) {
  TransportProblem pr;
  ModelParameters& m = pr.model;
  m.THETA = 0.4, m.PHI = 1, m.f = 1, m.FM = 1, m.RHOb = 1.6;
  m.KM = (R - 1) * m.THETA / m.RHOb;
  m.Q = 0.4, m.D = 1.0 / Pe;
  pr.boundary.outflow = OutflowType::semi_infinite;
  pr.boundary.inflow = flux_inlet ? InflowType::flux : InflowType::concentration;
  pr.sources.GM = GM;
  pr.sources.GM1 = GM1;
  return pr;
}

// Both inlet types over Peclet numbers 1 to 1000 and retardation 1 to 4, at the inlet, inside
// the boundary layer and in the far field (where C = g t / R), early and late. References: the
// Duhamel integral of the closed-form step responses of closed_forms.h in long double (the
// concentration inlet's integral also in closed form, which checks the quadrature).
TEST(AccurateProduction, MatchesClosedFormsOfTheEquilibriumColumn) {
  constexpr double GM = 0.2, GM1 = 0.05;
  int points = 0, underestimated = 0;
  double worst = 0, worst_classic = 0;
  std::vector<double> ratios;
  for (double Pe : {1.0, 10.0, 100.0, 1000.0}) {
    for (double R : {1.0, 4.0}) {
      for (bool flux_inlet : {false, true}) {
        const TransportProblem pr = producing_column(Pe, R, flux_inlet, GM, GM1);
        const EquilibriumColumn col{1.0L, 1.0L / Pe, R, 0.0L};
        const long double g = GM + 1.6L * GM1 / 0.4L;
        AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
        for (double x : {0.0, 0.05, 0.5, 2.0}) {
          for (double t : {0.01, 1.0, 3.0, 30.0}) {
            const long double tl = t * R;
            // Step responses: resident, and flux-averaged (which for the flux inlet is the
            // concentration inlet's resident response).
            const auto resident = [&](long double s) {
              return flux_inlet ? testing::third_type_resident(col, x, s)
                                : testing::first_type_resident(col, x, s);
            };
            const auto averaged = [&](long double s) {
              return flux_inlet ? testing::first_type_resident(col, x, s)
                                : testing::first_type_flux(col, x, s);
            };
            const long double ref_m = testing::production_response(col, g, tl, resident);
            const long double ref_f = testing::production_response(col, g, tl, averaged);
            if (!flux_inlet) {
              const long double closed =
                  g / R * (tl - testing::first_type_resident_integral(col, x, tl));
              ASSERT_LE(std::fabs(closed - ref_m), 1e-13L * (1 + std::fabs(closed)))
                  << "quadrature against closed form, Pe " << Pe << " x " << x << " t " << tl;
            }
            const AccurateValues v = eval.at(static_cast<double>(tl), x);
            const std::string where = "Pe " + std::to_string(Pe) + " R " + std::to_string(R) +
                                      " flux inlet " + std::to_string(flux_inlet) + " x " +
                                      std::to_string(x) + " t " + std::to_string(tl);
            for (auto [value, estimate, reference] :
                 {std::tuple{v.Cm, v.Cm_error, ref_m}, std::tuple{v.Cflux, v.Cflux_error, ref_f}}) {
              const double error = static_cast<double>(std::fabs(value - reference));
              EXPECT_LE(error, 1e-10 * std::max(1.0L, std::fabs(reference))) << where;
              worst = std::max(worst, error / std::max(1.0, static_cast<double>(reference)));
              ratios.push_back(estimate / std::max(error, 1e-17));
              if (!(estimate >= error)) ++underestimated;
              ++points;
            }
            // The classic method takes the same sources (a fault there is far beyond its own
            // few digits).
            const double classic =
                concentration_at(pr, static_cast<double>(tl), x, Region::mobile).value;
            const double classic_error = static_cast<double>(std::fabs(classic - ref_m));
            worst_classic = std::max(worst_classic, classic_error / static_cast<double>(g * tl));
            EXPECT_LE(classic_error, 1e-3 * static_cast<double>(g * tl / R + 1e-3L)) << where;
          }
        }
      }
    }
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "points %d, worst error %.2e (relative to max(1, C)), estimate below error at %d, "
      "median estimate/error %.1f, smallest %.2f; classic worst error / (g t) %.2e\n",
      points, worst, underestimated, ratios[ratios.size() / 2], ratios.front(), worst_classic);
  EXPECT_EQ(underestimated, 0);
}

// Production in all six phases of the fully loaded problem (both regions, both kinds of sites,
// decay everywhere, initial values, no inflow) for both inlet types and all three outlets.
// Reference: tests/data/production_reference.csv, the transformed equations written from each
// phase's balance and inverted with mpmath's Talbot contour at 40 digits
// (tests/reference/production_reference.py).
TEST(AccurateProduction, MatchesHighPrecisionFullModel) {
  std::ifstream in(std::string(TAVO_TEST_DATA) + "/production_reference.csv");
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);  // header
  int rows = 0;
  double worst = 0, smallest_ratio = 1e300;
  while (std::getline(in, line)) {
    for (char& c : line) c = c == ',' ? ' ' : c;
    std::istringstream fields(line);
    int inflow = 0, outflow = 0;
    double t = 0, x = 0, Cm = 0, Cim = 0, Cflux = 0;
    fields >> inflow >> outflow >> t >> x >> Cm >> Cim >> Cflux;
    ASSERT_TRUE(fields) << line;
    TransportProblem pr = testing::full_problem(inflow == 3 ? 1.0 : 0.0, outflow);
    pr.histogram.steps.clear();
    pr.sources = {0.07, 0.011, 0.013, 0.05, 0.017, 0.019};
    AccurateEvaluator eval(pr, AccurateInversionOptions{}, true);
    const AccurateValues v = eval.at(t, x);
    const std::string where = "inflow " + std::to_string(inflow) + " outflow " +
                              std::to_string(outflow) + " t " + std::to_string(t) + " x " +
                              std::to_string(x);
    for (auto [value, error, reference] :
         {std::tuple{v.Cm, v.Cm_error, Cm}, std::tuple{v.Cim, v.Cim_error, Cim},
          std::tuple{v.Cflux, v.Cflux_error, Cflux}}) {
      const double true_error = std::fabs(value - reference);
      EXPECT_LE(true_error, 1e-10) << where;
      // The reference is given to 20 digits: its own rounding is below 1e-19.
      EXPECT_GE(error + 1e-17, true_error) << where;
      worst = std::max(worst, true_error);
      smallest_ratio = std::min(smallest_ratio, error / std::max(true_error, 1e-17));
    }
    ++rows;
  }
  std::printf("rows %d, worst error %.2e, smallest estimate/error %.2f\n", rows, worst,
              smallest_ratio);
  EXPECT_EQ(rows, 54);
}

}  // namespace
}  // namespace tavo
