/*
 * Tests laplace_concentration and laplace_modes. These give the Laplace-transformed concentration,
 * and the modes behind it, of a transport problem at transform variable p, time t, position x and
 * region. Problems come either from single_region or from testing::full_problem with one field
 * changed. Results are checked against tabulated values to a set number of digits, against closed
 * forms such as CL/p at a fixed outlet, or against a second evaluation compared bit for bit. The
 * tests cover which inflow steps enter at a given time, the outlet conditions, the cancelling of
 * the exchange term without an immobile region, and finite results at extreme Peclet numbers.
 */
#include "laplace/transformed_concentration.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "laplace/full_problem.h"
#include "test_util.h"

namespace tavo {
namespace {

using testing::full_problem;
using testing::MatchesDigits;

// One region, no sorption or decay, unit step at time 0.
TransportProblem single_region(double Q, double D, std::int32_t outflow_type, double L = 1) {
  TransportProblem pr;
  // With PHI = 1 and f = 1 the immobile region drops out, as
  // WithoutImmobileRegionTheExchangeCancels shows for the same pair.
  pr.model.THETA = 1, pr.model.PHI = 1, pr.model.f = 1, pr.model.Q = Q, pr.model.D = D;
  // The code is cast without a check. The tests below pass 1 as the semi-infinite reference, 2 for
  // zero gradient and 3 for a fixed outlet concentration.
  pr.boundary.outflow = static_cast<OutflowType>(outflow_type);
  pr.boundary.L = L;
  // One step at time 0, so the inflow transform is H = 1/p, as the check value below uses.
  pr.histogram.steps = {{0, 1, 1}};
  return pr;
}

TEST(LaplaceConcentration, SingleRegionCheckValue) {
  // exp((1 - sqrt 5) / 2): the decaying root of r^2 - r - 1 = 0 at x = 1, times H = 1/p = 1.
  const Complex c = laplace_concentration(single_region(1, 1, 1), {1, 0}, 1, 1, Region::mobile);
  EXPECT_TRUE(MatchesDigits(c.re, 0.5390030827, 10));
  // For a real p the transform is real, so the imaginary part must be exactly zero, not just
  // small.
  EXPECT_EQ(c.im, 0.0);
}

// One table case: flux Q, the inflow flag and outflow code passed to full_problem, and the
// expected mobile and immobile transforms.
struct FullModelRow {
  double Q, inflow_flag;
  std::int32_t outflow_type;
  Complex mobile, immobile;
};

TEST(LaplaceConcentration, FullModelCheckValues) {
  // The expected values hold at p = 0.5 + i, t = 5 and x = 2, to 7 significant digits.
  const FullModelRow rows[] = {
      {0.8, 1, 1, {-0.08221758, -0.2741799}, {-0.001719273, -0.1807916}},
      {0.8, 1, 2, {-0.08614979, -0.2753135}, {-0.003338318, -0.1802244}},
      {0.8, 1, 3, {-0.06788961, -0.3133348}, {-0.006328771, -0.1976511}},
      {0.8, 0, 1, {-0.08733607, -0.3714266}, {-0.02707793, -0.2127825}},
      {0.8, 0, 2, {-0.09269609, -0.3745002}, {-0.02965587, -0.2125315}},
      {0.8, 0, 3, {-0.06742995, -0.4074899}, {-0.02903053, -0.2299396}},
      // Zero flux without the flux flag: the plain concentration condition.
      {0.0, 0, 1, {-0.02272038, -0.2157631}, {0.03279588, -0.1752727}},
      {0.0, 0, 2, {-0.03015005, -0.2145208}, {0.03055844, -0.1730444}},
      {0.0, 0, 3, {-0.01168247, -0.3091311}, {0.01390024, -0.2098604}},
  };
  const Complex p{0.5, 1};
  for (const FullModelRow& row : rows) {
    // Only Q is changed after full_problem, so each row differs from the others in flux, inflow
    // flag and outflow code alone.
    TransportProblem pr = full_problem(row.inflow_flag, row.outflow_type);
    pr.model.Q = row.Q;
    const Complex cm = laplace_concentration(pr, p, 5, 2, Region::mobile);
    const Complex cim = laplace_concentration(pr, p, 5, 2, Region::immobile);
    // Names the failing row, since the loop body is otherwise the same for every row.
    SCOPED_TRACE(::testing::Message() << "Q " << row.Q << " flag " << row.inflow_flag << " outflow "
                                      << row.outflow_type);
    EXPECT_TRUE(MatchesDigits(cm.re, row.mobile.re, 7));
    EXPECT_TRUE(MatchesDigits(cm.im, row.mobile.im, 7));
    EXPECT_TRUE(MatchesDigits(cim.re, row.immobile.re, 7));
    EXPECT_TRUE(MatchesDigits(cim.im, row.immobile.im, 7));
  }
}

TEST(LaplaceConcentration, OnlyStepsBegunStrictlyBeforeTheTimeEnter) {
  TransportProblem pr = full_problem(1, 1);
  // Moving the second step to t = 3 lets the strict comparison be probed at t = 3 itself and at
  // the next double above it.
  pr.histogram.steps[1].TSTEP = 3;
  const Complex p{0.5, 1};
  // At t = 3 the second step is left out, so the histogram acts as the single first step.
  TransportProblem first_only = pr;
  first_only.histogram.steps = {{0, 1, 1}};
  // Bitwise equality: at exactly t = 3 the second step must not add even a rounding-sized term.
  EXPECT_EQ(laplace_modes(pr, p, 3).H.re, laplace_modes(first_only, p, 3).H.re);
  EXPECT_EQ(laplace_modes(pr, p, 3).H.im, laplace_modes(first_only, p, 3).H.im);
  // A moment later it is in: H = 1/p - e^(-3p)/p.
  const Complex H = laplace_modes(pr, p, std::nextafter(3.0, 4.0)).H;
  // delay = e^(-3p), the Laplace shift of a step that begins at t = 3.
  const Complex delay = complex_exp(3.0 * Complex{-p.re, -p.im});
  const Complex expected = complex_divide(Complex{1, 0} - delay, p);
  EXPECT_NEAR(H.re, expected.re, 1e-15);
  EXPECT_NEAR(H.im, expected.im, 1e-15);
  // A step at or before time zero gets no delay factor.
  pr.histogram.steps = {{-2, 1, 1}};
  const Complex undelayed = laplace_modes(pr, p, 1).H;
  EXPECT_EQ(undelayed.re, complex_divide({1, 0}, p).re);
  EXPECT_EQ(undelayed.im, complex_divide({1, 0}, p).im);
}

// inflow_delays fills the shared factors for one real part gamma. laplace_modes with those factors
// must then give the same bits in H and A2 as laplace_modes working alone, for every imaginary
// part and time tried.
TEST(LaplaceModes, DelayFactorsFormedOnceGiveTheSameBits) {
  TransportProblem pr = full_problem(1, 2);
  // Steps before zero, at zero, between and after the chosen times. The time 2.5 falls exactly on
  // a step, so the strict time rule is exercised through the shared path too.
  pr.histogram.steps = {{-1, 1, 1}, {0, 0.5, 2}, {0.7, -0.25, 3}, {2.5, 2, 4}, {9, -1, 5}};
  // One InflowDelays object is refilled for each gamma, so a refill must leave nothing stale from
  // the previous gamma.
  InflowDelays delays;
  for (double gamma : {0.05, 1.3, 40.0}) {
    inflow_delays(delays, pr, gamma);
    for (double t : {0.5, 2.5, 3.0, 12.0}) {
      for (double y : {0.0, 0.7, 19.5}) {
        const LaplaceModes direct = laplace_modes(pr, {gamma, y}, t);
        const LaplaceModes shared = laplace_modes(pr, delays, {gamma, y}, t);
        // bit_cast compares the raw patterns, so even a differing signed zero or NaN payload
        // counts as a mismatch.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(direct.H.re),
                  std::bit_cast<std::uint64_t>(shared.H.re));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(direct.H.im),
                  std::bit_cast<std::uint64_t>(shared.H.im));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(direct.A2.re),
                  std::bit_cast<std::uint64_t>(shared.A2.re));
      }
    }
  }
}

TEST(LaplaceConcentration, WithoutImmobileRegionTheExchangeCancels) {
  TransportProblem pr = full_problem(1, 3);
  pr.model.PHI = 1;
  pr.model.f = 1;
  const Complex p{0.5, 1};
  pr.model.ALFA = 0;  // would otherwise give 0/0 in alpha^2 / Gim
  const Complex zero_alfa = laplace_concentration(pr, p, 5, 2, Region::mobile);
  pr.model.ALFA = 5;
  const Complex some_alfa = laplace_concentration(pr, p, 5, 2, Region::mobile);
  EXPECT_TRUE(std::isfinite(zero_alfa.re) && std::isfinite(zero_alfa.im));
  EXPECT_EQ(zero_alfa.re, some_alfa.re);
  EXPECT_EQ(zero_alfa.im, some_alfa.im);
  // With ALFA = 0 the immobile term Gim has real part exactly 1.
  EXPECT_EQ(laplace_modes(pr, p, 5).Gim.re, 1.0);

  // Within 1e-10 of one counts as one; the immobile value is then exactly zero.
  for (double near : {1.0, 1.0 - 5e-11, 1.0 + 5e-11}) {
    pr.model.PHI = near;
    pr.model.f = near;
    const Complex cim = laplace_concentration(pr, p, 5, 2, Region::immobile);
    EXPECT_EQ(cim.re, 0.0);
    EXPECT_EQ(cim.im, 0.0);
    // signbit false means the zero is +0.0, not -0.0.
    EXPECT_FALSE(std::signbit(cim.re) || std::signbit(cim.im));
  }
}

// At x = L with outflow type 3, the transform must equal CL/p for both inflow flags.
TEST(LaplaceConcentration, FixedOutflowConcentrationAtTheOutlet) {
  for (double flag : {0.0, 1.0}) {
    const TransportProblem pr = full_problem(flag, 3);
    const Complex p{0.5, 1};
    const Complex c = laplace_concentration(pr, p, 5, pr.boundary.L, Region::mobile);
    // CL/p is the transform of the constant outlet concentration CL.
    const Complex cl_over_p = complex_divide({pr.boundary.CL, 0}, p);
    EXPECT_NEAR(c.re, cl_over_p.re, 1e-14);
    EXPECT_NEAR(c.im, cl_over_p.im, 1e-14);
  }
}

TEST(LaplaceConcentration, ZeroGradientAtTheOutlet) {
  const TransportProblem pr = full_problem(1, 2);
  const Complex p{0.5, 1};
  const double h = 1e-5;
  // x = L + h lies past the outlet; the mobile expression is evaluated there to form a central
  // difference about L.
  const Complex below = laplace_concentration(pr, p, 5, pr.boundary.L - h, Region::mobile);
  const Complex above = laplace_concentration(pr, p, 5, pr.boundary.L + h, Region::mobile);
  // The central difference of a smooth function with zero slope: O(h^2) plus rounding.
  EXPECT_NEAR((above.re - below.re) / (2 * h), 0.0, 1e-8);
  EXPECT_NEAR((above.im - below.im) / (2 * h), 0.0, 1e-8);
}

// With Q = 0 and flag 1, the inflow steps must have no effect on the result at all.
TEST(LaplaceConcentration, ZeroFluxWithFluxConditionIgnoresTheInflow) {
  TransportProblem pr = full_problem(1, 1);
  pr.model.Q = 0;
  TransportProblem no_inflow = pr;
  // Clearing the steps removes the inflow entirely; the results must still match bit for bit.
  no_inflow.histogram.steps.clear();
  const Complex p{0.5, 1};
  const Complex with = laplace_concentration(pr, p, 5, 2, Region::mobile);
  const Complex without = laplace_concentration(no_inflow, p, 5, 2, Region::mobile);
  EXPECT_EQ(with.re, without.re);
  EXPECT_EQ(with.im, without.im);
}

TEST(LaplaceConcentration, HighPecletNumbersStayFinite) {
  // Peclet number vL/D = 5000: e^(r2 L) lies far beyond the double range.
  const double L = 1, D = 2e-4;
  const Complex p{5, 12};
  // The type 1 solution at x = 0.4 is the reference that the finite outlets must match away from
  // the outlet.
  const Complex semi = laplace_concentration(single_region(1, D, 1, L), p, 1, 0.4, Region::mobile);
  for (std::int32_t type : {2, 3}) {
    const TransportProblem pr = single_region(1, D, type, L);
    // The points run from the inlet through 0.999 to the outlet itself, where the outlet condition
    // acts.
    for (double x : {0.0, 0.4, 0.9, 0.999, L}) {
      const Complex c = laplace_concentration(pr, p, 1, x, Region::mobile);
      EXPECT_TRUE(std::isfinite(c.re) && std::isfinite(c.im)) << type << " at " << x;
    }
    // Away from the outlet the outflow condition is invisible.
    const Complex c = laplace_concentration(pr, p, 1, 0.4, Region::mobile);
    // A relative tolerance of 1e-12 of the reference value.
    EXPECT_NEAR(c.re, semi.re, 1e-12 * std::fabs(semi.re)) << type;
    EXPECT_NEAR(c.im, semi.im, 1e-12 * std::fabs(semi.im)) << type;
  }
  // The outlet conditions still hold in the scaled form.
  const TransportProblem fixed = single_region(1, D, 3, L);
  const Complex at_outlet = laplace_concentration(fixed, p, 1, L, Region::mobile);
  EXPECT_NEAR(at_outlet.re, 0.0, 1e-14);
  EXPECT_NEAR(at_outlet.im, 0.0, 1e-14);
  // Far beyond the front the semi-infinite solution decays rather than giving 0 * inf.
  const Complex far = laplace_concentration(single_region(1, D, 1, L), p, 1, 50, Region::mobile);
  // Magnitude below 1e-100 at x = 50, well beyond L: a NaN would fail this comparison too.
  EXPECT_LT(std::hypot(far.re, far.im), 1e-100);
}

TEST(LaplaceConcentration, LargeFluxCoefficientsStayFinite) {
  // vL/D = 699 keeps e^(r2 L) in range, but a large flux makes r2 b1 e^(r2 L) overflow.
  const double Q = 1e6, L = 1e-3, D = Q * L / 699;
  const Complex p{0.01, 0.02};
  TransportProblem semi_infinite = single_region(Q, D, 1, L);
  // The flux inflow condition is what brings the large coefficient into the solution.
  semi_infinite.boundary.inflow = InflowType::flux;
  const Complex semi = laplace_concentration(semi_infinite, p, 1, 0.4 * L, Region::mobile);
  for (std::int32_t type : {2, 3}) {
    TransportProblem pr = semi_infinite;
    pr.boundary.outflow = static_cast<OutflowType>(type);
    // Only the outflow type differs from the semi-infinite reference, and the result at 0.4 L must
    // match it to 1e-12 relative.
    const Complex c = laplace_concentration(pr, p, 1, 0.4 * L, Region::mobile);
    EXPECT_NEAR(c.re, semi.re, 1e-12 * std::fabs(semi.re)) << type;
    EXPECT_NEAR(c.im, semi.im, 1e-12 * std::fabs(semi.im)) << type;
  }
}

}  // namespace
}  // namespace tavo
