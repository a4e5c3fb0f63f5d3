#include "laplace/complex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tavo {
namespace {

TEST(ComplexDivide, SmithBranches) {
  const struct {
    const char* name;
    Complex a, b, expected;
  } cases[] = {
      {"pure imaginary divisor", {1, 0}, {0, 2}, {0, -0.5}},
      {"equal magnitudes take the second branch", {3, 4}, {1, 1}, {3.5, 0.5}},
      {"real divisor", {2, 0}, {4, 0}, {0.5, 0}},
      {"first branch", {1, 2}, {4, 2}, {0.4, 0.3}},
      // A textbook a * conj(b) / |b|^2 would overflow |b|^2 here.
      {"huge operands", {1e300, 1e300}, {1e300, 1e300}, {1, 0}},
  };
  for (const auto& c : cases) {
    const Complex q = complex_divide(c.a, c.b);
    EXPECT_EQ(q.re, c.expected.re) << c.name;
    EXPECT_EQ(q.im, c.expected.im) << c.name;
  }
}

TEST(ComplexExp, ZeroAndUnitCircle) {
  const Complex one = complex_exp({0, 0});
  EXPECT_EQ(one.re, 1.0);
  EXPECT_EQ(one.im, 0.0);
  const Complex e = complex_exp({1, std::numbers::pi / 2});
  EXPECT_NEAR(e.re, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(e.im, std::exp(1.0));
}

TEST(ComplexPower, PrincipalSquareRoot) {
  const Complex four = complex_power({4, 0}, 0.5);
  EXPECT_EQ(four.re, 2.0);
  EXPECT_EQ(four.im, 0.0);

  const Complex i2 = complex_power({0, 2}, 0.5);
  EXPECT_DOUBLE_EQ(i2.re, 1.0);
  EXPECT_DOUBLE_EQ(i2.im, 1.0);

  // The whole negative real axis has argument +pi, so both zeros give the upper root, whose real
  // part is 2 cos(double nearest pi/2).
  for (double zero : {0.0, -0.0}) {
    const Complex r = complex_power({-4, zero}, 0.5);
    EXPECT_EQ(r.im, 2.0);
    EXPECT_EQ(r.re, 2.0 * std::cos(std::numbers::pi / 2));
    EXPECT_GT(r.re, 1e-16);
    EXPECT_LT(r.re, 1.3e-16);
  }
}

TEST(ComplexPower, ModulusNeitherOverflowsNorUnderflows) {
  // |z|^2 lies outside the double range in both cases.
  const Complex big = complex_power({3e300, 4e300}, 0.5);  // |z| = 5e300
  EXPECT_NEAR(big.re * big.re - big.im * big.im, 3e300, 3e300 * 1e-14);
  EXPECT_NEAR(2 * big.re * big.im, 4e300, 4e300 * 1e-14);

  const Complex tiny = complex_power({3e-300, -4e-300}, 0.5);
  EXPECT_NEAR(tiny.re * tiny.re - tiny.im * tiny.im, 3e-300, 3e-300 * 1e-14);
  EXPECT_NEAR(2 * tiny.re * tiny.im, -4e-300, 4e-300 * 1e-14);
}

}  // namespace
}  // namespace tavo
