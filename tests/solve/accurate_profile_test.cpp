// Initial values that vary in depth (an exponential profile in each phase) in both inversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "closed_forms.h"
#include "laplace/full_problem.h"
#include "solve/accurate_evaluation.h"
#include "solve/point_concentrations.h"
#include "solve/temporal_moments.h"

namespace tavo {
namespace {

using testing::EquilibriumColumn;

// A single-region column with equilibrium sorption (theta 0.4, RHOb 1.6, retardation R, pore
// velocity 1, dispersion 1 / Pe), no solute flowing in, started with C = Ca + Cb e^(-lambda x).
TransportProblem profiled_column(double Pe, double R, bool flux_inlet, double Ca, double Cb,
                                 double lambda) {
  TransportProblem pr;
  ModelParameters& m = pr.model;
  m.THETA = 0.4, m.PHI = 1, m.f = 1, m.FM = 1, m.RHOb = 1.6;
  m.KM = (R - 1) * m.THETA / m.RHOb;
  m.Q = 0.4, m.D = 1.0 / Pe;
  pr.boundary.outflow = OutflowType::semi_infinite;
  pr.boundary.inflow = flux_inlet ? InflowType::flux : InflowType::concentration;
  pr.initial.CM0 = Ca;
  pr.profiles.CM0 = {Cb, lambda};
  return pr;
}

// Both inlet types over Peclet numbers 1 to 1000 and retardation 1 to 4, at the inlet, inside the
// boundary layer and downstream, early and late (until the free profile has grown e^5 times and
// the inlet holds nearly all of it back). Reference: the closed form of the equilibrium column
// with an exponential initial profile (testing::exponential_profile_response, long double).
TEST(AccurateProfile, MatchesClosedFormsOfTheEquilibriumColumn) {
  constexpr double Ca = 0.2, Cb = 1.0, lambda = 0.5;
  int points = 0, underestimated = 0;
  double worst = 0, worst_classic = 0;
  std::vector<double> ratios;
  for (double Pe : {1.0, 10.0, 100.0, 1000.0}) {
    for (double R : {1.0, 4.0}) {
      for (bool flux_inlet : {false, true}) {
        const TransportProblem pr = profiled_column(Pe, R, flux_inlet, Ca, Cb, lambda);
        const EquilibriumColumn col{1.0L, 1.0L / Pe, R, 0.0L};
        AccurateEvaluator eval(pr, AccurateInversionOptions{}, false);
        for (double x : {0.0, 0.05, 0.5, 2.0}) {
          for (double t : {0.01, 1.0, 3.0, 10.0}) {
            const double tl = t * R;
            const long double reference =
                testing::exponential_profile_response(col, flux_inlet, Ca, Cb, lambda, x, tl);
            const AccurateValues v = eval.at(tl, x);
            const std::string where = "Pe " + std::to_string(Pe) + " R " + std::to_string(R) +
                                      " flux inlet " + std::to_string(flux_inlet) + " x " +
                                      std::to_string(x) + " t " + std::to_string(tl);
            const double error = static_cast<double>(std::fabs(v.Cm - reference));
            EXPECT_LE(error, 1e-10) << where;
            worst = std::max(worst, error);
            ratios.push_back(v.Cm_error / std::max(error, 1e-17));
            // The reference's own rounding: e^(k t) times long double's.
            if (!(v.Cm_error + 1e-16 >= error)) ++underestimated;
            ++points;
            const double classic = concentration_at(pr, tl, x, Region::mobile).value;
            const double classic_error = static_cast<double>(std::fabs(classic - reference));
            worst_classic = std::max(worst_classic, classic_error);
            EXPECT_LE(classic_error, 1e-3) << where;
          }
        }
      }
    }
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "points %d, worst error %.2e, estimate below error at %d, median estimate/error %.1f, "
      "smallest %.2f; classic worst error %.2e\n",
      points, worst, underestimated, ratios[ratios.size() / 2], ratios.front(), worst_classic);
  EXPECT_EQ(underestimated, 0);
}

// An exponential profile in each of the four phases of the fully loaded problem (both regions,
// both kinds of sites, decay everywhere, uniform initial values beside the profiles, no inflow),
// for both inlet types and all three outlets. Reference: tests/data/profile_reference.csv, the
// transformed equations written from each phase's balance and inverted with mpmath's Talbot
// contour at 40 digits (tests/reference/profile_reference.py).
TEST(AccurateProfile, MatchesHighPrecisionFullModel) {
  std::ifstream in(std::string(TAVO_TEST_DATA) + "/profile_reference.csv");
  ASSERT_TRUE(in);
  std::string line;
  std::getline(in, line);  // header
  int rows = 0;
  double worst = 0, smallest_ratio = 1e300, worst_classic = 0;
  while (std::getline(in, line)) {
    for (char& c : line) c = c == ',' ? ' ' : c;
    std::istringstream fields(line);
    int inflow = 0, outflow = 0;
    double t = 0, x = 0, Cm = 0, Cim = 0, Cflux = 0;
    fields >> inflow >> outflow >> t >> x >> Cm >> Cim >> Cflux;
    ASSERT_TRUE(fields) << line;
    TransportProblem pr = testing::full_problem(inflow == 3 ? 1.0 : 0.0, outflow);
    pr.histogram.steps.clear();
    pr.profiles = {{1.0, 0.7}, {0.6, 0.3}, {0.5, 1.1}, {0.8, 0.2}};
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
    // The classic method takes the same particular solution, to its own few digits.
    for (auto [region, reference] : {std::pair{Region::mobile, Cm}, {Region::immobile, Cim}}) {
      const double classic_error = std::fabs(concentration_at(pr, t, x, region).value - reference);
      worst_classic = std::max(worst_classic, classic_error);
      EXPECT_LE(classic_error, 1e-3) << where;
    }
    ++rows;
  }
  std::printf("rows %d, worst error %.2e, smallest estimate/error %.2f; classic worst %.2e\n", rows,
              worst, smallest_ratio, worst_classic);
  EXPECT_EQ(rows, 54);
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

// With no decay and nothing flowing in through a flux inlet, everything a finite column starts
// with leaves through its zero-gradient outlet: Q times the zeroth moment of the flux-averaged
// concentration at L is the initial mass, integral over [0, L] of the water's and the sorbent's
// content (the integral of Ca + Cb e^(-lambda x) in closed form), here in each region's water
// and on each kind of site.
TEST(AccurateProfile, ZerothMomentAtTheOutletIsTheMassTheColumnStartedWith) {
  TransportProblem pr = testing::full_problem(1.0, 2);
  ModelParameters& m = pr.model;
  m.LM = m.LM1 = m.LM2 = m.LIM = m.LIM1 = m.LIM2 = 0;
  pr.histogram.steps.clear();
  pr.profiles = {{1.0, 0.7}, {0.6, 0.3}, {0.5, 1.1}, {0.8, 0.2}};
  const double L = pr.boundary.L;
  const auto integral = [&](double Ca, const ExponentialProfile& e) {
    return Ca * L + e.Cb * (1 - std::exp(-e.lambda * L)) / e.lambda;
  };
  // Sites in equilibrium with the water hold K C; rate-limited sites start with their own S0.
  const double am = m.THETA * m.PHI + m.RHOb * m.f * m.FM * m.KM;
  const double aim = m.THETA * (1 - m.PHI) + m.RHOb * (1 - m.f) * m.FIM * m.KIM;
  const double mass = am * integral(pr.initial.CM0, pr.profiles.CM0) +
                      aim * integral(pr.initial.CIM0, pr.profiles.CIM0) +
                      m.RHOb * m.f * integral(pr.initial.SM20, pr.profiles.SM20) +
                      m.RHOb * (1 - m.f) * integral(pr.initial.SIM20, pr.profiles.SIM20);
  const PositionMoments moments = temporal_moments(pr, L);
  ASSERT_TRUE(moments.finite);
  EXPECT_NEAR(m.Q * moments.flux.zeroth, mass, 1e-10 * mass);
}

}  // namespace
}  // namespace tavo
