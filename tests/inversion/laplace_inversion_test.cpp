#include "inversion/laplace_inversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "laplace/full_problem.h"
#include "test_util.h"

namespace tavo {
namespace {

using testing::MatchesDigits;

Complex reciprocal(Complex z) {
  return complex_divide({1, 0}, z);
}

// Runs the inversion with the constants of concentration_at, but with M free.
double invert(double t, std::int32_t M, Complex (*transform)(Complex)) {
  const InversionSetting s = inversion_setting(t);
  double value = -1;
  EXPECT_TRUE(invert_laplace(s.T, s.gamma, M, t, value,
                             [&](std::int32_t, Complex p) { return transform(p); }));
  return value;
}

Complex one_over_p(Complex p) {
  return reciprocal(p);
}
Complex one_over_p_squared(Complex p) {
  return reciprocal(p * p);
}
Complex one_over_p_plus_one(Complex p) {
  return reciprocal(p + Complex{1, 0});
}
Complex tiny_over_p_plus_one(Complex p) {
  return complex_divide({1e-20, 0}, p + Complex{1, 0});
}
Complex zero(Complex) {
  return {0, 0};
}

TEST(InvertLaplace, KnownTransforms) {
  for (double t : {0.01, 1.0, 250.0}) {
    EXPECT_TRUE(MatchesDigits(invert(t, kInversionTerms, one_over_p), 1.0001000073, 11)) << t;
    EXPECT_TRUE(MatchesDigits(invert(t, kInversionTerms, one_over_p_squared) / t, 1.0002600420, 11))
        << t;
  }
  EXPECT_TRUE(MatchesDigits(invert(1, kInversionTerms, one_over_p_plus_one), 0.3678868663, 10));
  EXPECT_TRUE(MatchesDigits(invert(1, 1, one_over_p_plus_one), -0.2528649783, 10));
  EXPECT_TRUE(MatchesDigits(invert(1, 20, one_over_p_plus_one), 0.3678868687, 10));
}

TEST(InvertLaplace, NearZeroResultsAreExactlyZero) {
  // The threshold is absolute: a transform this small leaves A below it.
  EXPECT_EQ(invert(1, kInversionTerms, tiny_over_p_plus_one), 0.0);
  EXPECT_EQ(invert(1, kInversionTerms, zero), 0.0);
}

TEST(InvertLaplace, OnlyTheFirstCoefficient) {
  const InversionSetting s = inversion_setting(1);
  double value = 0;
  invert_laplace(s.T, s.gamma, kInversionTerms, 1.0, value, [](std::int32_t k, Complex) {
    return k == 0 ? Complex{1, 0} : Complex{0, 0};
  });
  EXPECT_TRUE(MatchesDigits(value, 197.6423538, 10));
}

TEST(InvertLaplace, EvaluatesEachPointOnceInOrder) {
  for (std::int32_t M : {1, 7, 20}) {
    const InversionSetting s = inversion_setting(2.5);
    const double W = std::numbers::pi / s.T;
    std::vector<std::int32_t> ks;
    double value = 0;
    invert_laplace(s.T, s.gamma, M, 2.5, value, [&](std::int32_t k, Complex p) {
      ks.push_back(k);
      EXPECT_EQ(p.re, s.gamma);
      EXPECT_EQ(p.im, static_cast<double>(k) * W);
      return one_over_p_plus_one(p);
    });
    ASSERT_EQ(ks.size(), static_cast<std::size_t>(2 * M + 1));
    for (std::size_t k = 0; k < ks.size(); ++k) EXPECT_EQ(ks[k], static_cast<std::int32_t>(k));
  }
}

TEST(InvertLaplace, RefusesTooFewTermsWithoutEvaluating) {
  for (std::int32_t M : {0, -1, -2147483647 - 1}) {
    int calls = 0;
    double value = 42.5;
    EXPECT_FALSE(invert_laplace(0.8, 5.0, M, 1.0, value, [&](std::int32_t, Complex p) {
      ++calls;
      return p;
    }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(value, 42.5);
  }
}

using testing::full_problem;

TEST(ConcentrationsAt, BothRegionsFromOneSetEqualTwoInversions) {
  for (double flag : {0.0, 1.0}) {
    for (std::int32_t type : {1, 2, 3}) {
      const TransportProblem pr = full_problem(flag, type);
      for (double t : {0.5, 3.0, 7.25}) {
        for (double x : {0.0, 1.3, 3.0}) {
          const RegionConcentrations both = concentrations_at(pr, t, x);
          EXPECT_EQ(both.Cm, concentration_at(pr, t, x, kMobileRegion));
          EXPECT_EQ(both.Cim, concentration_at(pr, t, x, kImmobileRegion));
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
  pr.OUTFLOW_TYPE = outflow_type;
  pr.L = L;
  pr.histogram.count = 1;
  pr.histogram.INFLOW_FLAG = inflow_flag;
  pr.histogram.TSTEP = {0};
  pr.histogram.DCSTEP = {1};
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
        EXPECT_NEAR(concentration_at(unit_step(v, D, 0, 1), t, x, kMobileRegion),
                    concentration_inlet(v, D, x, t), 2e-3);
        EXPECT_NEAR(concentration_at(unit_step(v, D, 1, 1), t, x, kMobileRegion),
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
        const double semi = concentration_at(unit_step(1, D, flag, 1), t, x, kMobileRegion);
        ASSERT_TRUE(std::isfinite(semi));
        for (std::int32_t type : {2, 3}) {
          const double finite = concentration_at(unit_step(1, D, flag, type), t, x, kMobileRegion);
          EXPECT_NEAR(finite, semi, 1e-9) << "type " << type << " t " << t << " x " << x;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavo
