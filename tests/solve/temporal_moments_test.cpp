#include "solve/temporal_moments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "laplace/full_problem.h"
#include "solve/accurate_evaluation.h"

namespace tavo {
namespace {

// A unit pulse of duration tp through a single-region equilibrium column: for the flux inlet
// the flux-averaged curve, and for the concentration inlet the resident curve, have the closed-
// form moments of the equilibrium convection-dispersion equation (Kreft and Zuber):
// zeroth tp, mean R x / v + tp / 2, variance 2 D R^2 x / v^3 + tp^2 / 12.
TEST(TemporalMoments, MatchEquilibriumClosedForms) {
  for (double Pe : {2.0, 50.0, 2000.0}) {
    for (double R : {1.0, 4.0}) {
      for (InflowType inflow : {InflowType::concentration, InflowType::flux}) {
        TransportProblem pr;
        ModelParameters& m = pr.model;
        m.THETA = 0.4, m.PHI = 1, m.f = 1, m.FM = 1, m.RHOb = 1.6;
        m.KM = (R - 1) * m.THETA / m.RHOb;
        m.Q = 0.4, m.D = 1.0 / Pe;  // v = 1, unit length
        pr.boundary.inflow = inflow;
        const double tp = 0.3;
        pr.histogram.steps = {{0.0, 1.0, 1.0}, {tp, -1.0, 0.0}};
        for (double x : {0.5, 1.0}) {
          const PositionMoments mo = temporal_moments(pr, x);
          ASSERT_TRUE(mo.finite);
          const TemporalMoments& c = inflow == InflowType::flux ? mo.flux : mo.resident;
          const double mean = R * x + tp / 2;
          const double variance = 2 * m.D * R * R * x + tp * tp / 12;
          EXPECT_NEAR(c.zeroth, tp, 1e-10 * tp) << Pe << " " << R << " " << x;
          EXPECT_NEAR(c.mean, mean, 1e-9 * mean) << Pe << " " << R << " " << x;
          EXPECT_NEAR(c.variance, variance, 1e-7 * variance) << Pe << " " << R << " " << x;
          EXPECT_LT(mo.relative_error, 1e-6);
        }
      }
    }
  }
}

TEST(TemporalMoments, NotFiniteWhileInflowContinues) {
  TransportProblem pr;
  pr.model.THETA = 0.4, pr.model.PHI = 1, pr.model.f = 1, pr.model.Q = 0.4, pr.model.D = 0.1;
  pr.histogram.steps = {{0.0, 1.0, 1.0}};
  EXPECT_FALSE(temporal_moments(pr, 1.0).finite);
  pr.histogram.steps.push_back({2.0, -1.0, 0.0});
  EXPECT_TRUE(temporal_moments(pr, 1.0).finite);
  pr.model.Q = 0;
  EXPECT_FALSE(temporal_moments(pr, 1.0).finite);
}

// The fully loaded problem (two regions, kinetic sites, decay, initial values washing out, a
// unit pulse) has no closed-form moments; the reference is the accurate breakthrough curve
// integrated by Simpson's rule on a fine grid, a computation that shares nothing with the Taylor
// coefficients but the transform. The quadrature limits the check: the curve is smooth but not
// analytic where the pulse starts and ends (halving the step moves the integrals by about 1e-7),
// and the curve's own rounding (1e-13) weighs t^2 in the second moment.
TEST(TemporalMoments, MatchIntegralsOfTheFullModelCurve) {
  for (auto [outflow, x] : {std::pair{1, 1.0}, std::pair{2, 3.0}}) {
    const TransportProblem pr = testing::full_problem(1.0, outflow);
    {
      const PositionMoments mo = temporal_moments(pr, x);
      ASSERT_TRUE(mo.finite);
      const double h = 0.025;
      std::vector<double> times;
      for (int i = 0; i <= 32000; ++i) times.push_back(h * i);  // to t = 800
      std::vector<AccurateValues> curve(times.size());
      AccurateEvaluator(pr, AccurateInversionOptions{}, true).along_curve(x, times, curve);
      double m0 = 0, m1 = 0, m2 = 0;
      for (std::size_t i = 0; i < times.size(); ++i) {
        const double w = (i == 0 || i + 1 == times.size()) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        const double t = times[i], f = curve[i].Cflux;
        m0 += w * f;
        m1 += w * t * f;
        m2 += w * t * t * f;
      }
      m0 *= h / 3, m1 *= h / 3, m2 *= h / 3;
      const double mean = m1 / m0;
      EXPECT_NEAR(mo.flux.zeroth, m0, 1e-6 * std::fabs(m0)) << outflow << " " << x;
      EXPECT_NEAR(mo.flux.mean, mean, 1e-6 * mean) << outflow << " " << x;
      EXPECT_NEAR(mo.flux.variance, m2 / m0 - mean * mean, 1e-5 * mo.flux.variance)
          << outflow << " " << x;
    }
  }
}

}  // namespace
}  // namespace tavo
