// Particular solutions of sources that vary in depth, checked against the mobile equation
// theta_m D c'' - Q c' - Wm c = -F(x) itself (derivatives by central differences) and, where the
// source's exponent is a root of that equation, against the limit of nearby exponents.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "laplace/full_problem.h"
#include "laplace/transformed_concentration.h"

namespace tavo {
namespace {

double size(Complex z) {
  return std::hypot(z.re, z.im);
}

// A step of the sources at depth a: the equation holds on both sides (with the source below a
// only), and value and slope are continuous at a.
TEST(ParticularSolution, StepSatisfiesTheMobileEquationAndIsSmoothAtItsDepth) {
  for (std::int32_t outflow : {1, 2}) {
    const TransportProblem pr = testing::full_problem(1.0, outflow);
    const ModelParameters& m = pr.model;
    const double theta_m_D = m.THETA * m.PHI * m.D;
    for (Complex p : {Complex{0.3, 0.0}, Complex{0.3, 4.0}}) {
      const RegionTerms terms = region_terms(pr, p);
      const LaplaceModes modes = laplace_modes(pr, p, 1.0);
      const Complex dNm{0.7, 0.0}, dNim{0.4, 0.0};
      const double a = 1.5;
      const ParticularStep step = particular_step(a, dNm, dNim, terms, modes.r1, modes.r2);
      const Complex F = dNm + complex_divide(m.ALFA * dNim, terms.Gim);
      const std::span<const ParticularStep> steps(&step, 1);
      const auto at = [&](double x) { return particular_at({}, steps, modes.r1, modes.r2, x); };
      const double h = 1e-3;
      for (double x : {0.4, 1.2, 1.8, 3.0}) {
        const Complex c = at(x).value, up = at(x - h).value, down = at(x + h).value;
        const Complex d1 = (1.0 / (2 * h)) * (down - up);
        const Complex d2 = (1.0 / (h * h)) * (down - 2.0 * c + up);
        const Complex source = x > a ? F : Complex{};
        const Complex residual = theta_m_D * d2 - m.Q * d1 - terms.Wm * c + source;
        const std::string where = "x " + std::to_string(x) + " p " + std::to_string(p.im);
        EXPECT_LE(size(residual), 1e-5 * (size(F) + size(terms.Wm * c))) << where;
        EXPECT_LE(size(at(x).slope - d1), 1e-5 * size(d1) + 1e-12) << where;
        // The immobile source term is local: Eim = dNim / Gim below the step.
        const Complex Eim = x > a ? complex_divide(dNim, terms.Gim) : Complex{};
        EXPECT_LE(size(at(x).Eim - Eim), 1e-15) << where;
      }
      const ParticularValue above = at(std::nextafter(a, 0.0)), below = at(a);
      EXPECT_LE(size(above.value - below.value), 1e-13 * size(below.value));
      EXPECT_LE(size(above.slope - below.slope), 1e-13 * size(below.slope));
    }
  }
}

// A source e^(mu x) whose mu is a root of the mobile equation: the limit form x e^(mu x) F /
// (Q - 2 theta_m D mu), where K e^(mu' x) - K e^(mu x) for a nearby mu' tends to it.
TEST(ParticularSolution, SourceAtARootTakesTheLimitOfNearbyExponents) {
  const TransportProblem pr = testing::full_problem(0.0, 1);
  const ModelParameters& m = pr.model;
  for (Complex p : {Complex{0.3, 0.0}, Complex{0.3, 4.0}}) {
    const RegionTerms terms = region_terms(pr, p);
    const LaplaceModes modes = laplace_modes(pr, p, 1.0);
    for (Complex r : {modes.r1, modes.r2}) {
      const DepthSource source{Complex{0.7, 0.0}, Complex{0.4, 0.0}, r};
      const ParticularTerm limit = particular_term(source, terms, m.Q, m.D);
      ASSERT_EQ(size(limit.K), 0.0);
      ASSERT_GT(size(limit.Kx), 0.0);
      const double delta = 1e-7;
      const DepthSource nearby{source.Nm, source.Nim, (1.0 + delta) * r};
      const ParticularTerm close = particular_term(nearby, terms, m.Q, m.D);
      for (double x : {0.5, 2.0}) {
        const Complex exact = particular_at(std::span(&limit, 1), {}, r, r, x).value;
        const Complex near =
            particular_at(std::span(&close, 1), {}, r, r, x).value - close.K * complex_exp(x * r);
        EXPECT_LE(size(near - exact), 1e-5 * size(exact)) << "x " << x;
      }
    }
  }
}

}  // namespace
}  // namespace tavo
