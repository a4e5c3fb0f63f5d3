// Concentrations of the transport problem at single points: both regions from one set of
// transformed values at prepared times, and closed-form checks.
#include "solve/point_concentrations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "laplace/full_problem.h"

namespace tavo {
namespace {

using testing::full_problem;

// A batch of points at prepared times (one set of transformed values for both regions, the
// inversions side by side) gives the bits of one inversion per region and point.
TEST(PointBatch, EqualsOneInversionPerRegion) {
  for (LaneArithmetic arithmetic : {LaneArithmetic::best, LaneArithmetic::baseline}) {
    for (double flag : {0.0, 1.0}) {
      for (std::int32_t type : {1, 2, 3}) {
        const TransportProblem pr = full_problem(flag, type);
        PointBatch batch(7, arithmetic);
        PreparedTime prepared;
        const double xs[] = {0.0, 1.3, 3.0};
        double Cm[3][3], Cim[3][3];
        const double ts[] = {0.5, 3.0, 7.25};
        for (std::size_t i = 0; i < 3; ++i) {
          prepare_time(prepared, pr, ts[i], {}, arithmetic);
          for (std::size_t j = 0; j < 3; ++j) batch.add(prepared, xs[j], Cm[i][j], Cim[i][j]);
        }
        batch.flush();
        for (std::size_t i = 0; i < 3; ++i) {
          for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(Cm[i][j], concentration_at(pr, ts[i], xs[j], Region::mobile).value);
            EXPECT_EQ(Cim[i][j], concentration_at(pr, ts[i], xs[j], Region::immobile).value);
          }
        }
      }
    }
  }
}

// One region, no sorption or decay, zero initial concentration, unit step at time 0: plain
// advection-dispersion with pore-water velocity v = Q / THETA and dispersion coefficient D.
TransportProblem unit_step(double v, double D, double inflow_flag, std::int32_t outflow_type,
                           double L = 1) {
  TransportProblem pr;
  pr.model.THETA = 1, pr.model.PHI = 1, pr.model.f = 1, pr.model.Q = v, pr.model.D = D;
  pr.boundary.outflow = static_cast<OutflowType>(outflow_type);
  pr.boundary.inflow = inflow_flag > 0 ? InflowType::flux : InflowType::concentration;
  pr.boundary.L = L;
  pr.histogram.steps = {{0, 1, 1}};
  return pr;
}

// e^(b^2) erfc(b) for b >= 0, finite where its two factors are not.
double erfcx(double b) {
  if (b < 25) return std::exp(b * b) * std::erfc(b);
  const double u = 1 / (b * b);  // asymptotic series; its next term is below 1e-11 here
  return (1 - u / 2 + 3 * u * u / 4 - 15 * u * u * u / 8) / (b * std::sqrt(std::numbers::pi));
}

// Classical semi-infinite solutions of dC/dt = D C'' - v C' for a unit step at the inlet
// (Ogata and Banks; van Genuchten and Alves for the third-type inlet). The factor e^(vx/D)
// erfc((x + vt) / (2 sqrt(Dt))) is written as e^(-(x - vt)^2 / (4Dt)) erfcx(...).
double concentration_inlet(double v, double D, double x, double t) {
  const double s = 2 * std::sqrt(D * t);
  const double gauss = std::exp(-(x - v * t) * (x - v * t) / (4 * D * t));
  return 0.5 * std::erfc((x - v * t) / s) + 0.5 * gauss * erfcx((x + v * t) / s);
}

double flux_inlet(double v, double D, double x, double t) {
  const double s = 2 * std::sqrt(D * t);
  const double gauss = std::exp(-(x - v * t) * (x - v * t) / (4 * D * t));
  return 0.5 * std::erfc((x - v * t) / s) + std::sqrt(v * v * t / (std::numbers::pi * D)) * gauss -
         0.5 * (1 + v * x / D + v * v * t / D) * gauss * erfcx((x + v * t) / s);
}

TEST(ConcentrationAt, MatchesClosedFormAdvectionDispersion) {
  // Velocity 1, so vx/D reaches 25 at x = 1 for the smallest D.
  const double v = 1;
  for (double D : {1.0, 0.2, 0.04}) {
    for (double t : {0.1, 0.3, 0.7, 1.0, 1.6, 2.5}) {
      for (double x = 0; x <= 1.0001; x += 0.1) {
        SCOPED_TRACE(::testing::Message() << "D " << D << " t " << t << " x " << x);
        EXPECT_NEAR(concentration_at(unit_step(v, D, 0, 1), t, x, Region::mobile).value,
                    concentration_inlet(v, D, x, t), 2e-3);
        EXPECT_NEAR(concentration_at(unit_step(v, D, 1, 1), t, x, Region::mobile).value,
                    flux_inlet(v, D, x, t), 2e-3);
      }
    }
  }
}

TEST(ConcentrationAt, FiniteDomainsAtHighPecletMatchTheSemiInfiniteOne) {
  // vL/D = 5000: the direct finite-domain amplitudes would overflow.
  const double D = 2e-4;
  for (double flag : {0.0, 1.0}) {
    for (double t : {0.2, 0.4, 0.6}) {
      for (double x : {0.1, 0.4, 0.7}) {
        const double semi = concentration_at(unit_step(1, D, flag, 1), t, x, Region::mobile).value;
        ASSERT_TRUE(std::isfinite(semi));
        for (std::int32_t type : {2, 3}) {
          const double finite =
              concentration_at(unit_step(1, D, flag, type), t, x, Region::mobile).value;
          EXPECT_NEAR(finite, semi, 1e-9) << "type " << type << " t " << t << " x " << x;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavo
