#include "fit/student_t.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tavo {
namespace {

// Closed forms of the t quantile (Hill, Comm. ACM 13, 1970): 1 and 2 degrees of freedom, and 4
// through the cubic t = 2 sqrt(cos(acos(sqrt(a)) / 3) / sqrt(a) - 1), a = 4 p (1 - p).
// tan(pi (p - 1/2)), written as -cot(pi p) so that small p keeps its digits.
double quantile_1(double p) {
  return -1 / std::tan(std::numbers::pi * p);
}
double quantile_2(double p) {
  return (2 * p - 1) / std::sqrt(2 * p * (1 - p));
}
double quantile_4(double p) {
  const double a = 4 * p * (1 - p);
  const double t = 2 * std::sqrt(std::cos(std::acos(std::sqrt(a)) / 3) / std::sqrt(a) - 1);
  return p > 0.5 ? t : -t;
}

TEST(StudentT, QuantilesMatchTheClosedForms) {
  for (double p : {0.975, 0.995, 0.9, 0.6, 0.025, 0.3, 1e-6}) {
    // A few units of 1e-14: the closed forms themselves lose a little to cancellation.
    EXPECT_NEAR(student_t_quantile(p, 1), quantile_1(p), 1e-13 * std::fabs(quantile_1(p))) << p;
    EXPECT_NEAR(student_t_quantile(p, 2), quantile_2(p), 1e-13 * std::fabs(quantile_2(p))) << p;
    EXPECT_NEAR(student_t_quantile(p, 4), quantile_4(p), 1e-12 * std::fabs(quantile_4(p))) << p;
  }
}

TEST(StudentT, ManyDegreesOfFreedomTendToTheNormal) {
  // z(0.975) = 1.959963984540054; t(0.975, nu) - z ~ (z^3 + z) / (4 nu).
  const double z = 1.959963984540054;
  // The next term, (5 z^5 + 16 z^3 + 3 z) / (96 nu^2), is below 3e-10 at nu = 1e5.
  EXPECT_NEAR(student_t_quantile(0.975, 1e5), z + (z * z * z + z) / 4e5, 1e-9);
}

TEST(StudentT, DistributionAndQuantileAreInverses) {
  for (double dof : {1.0, 3.0, 33.0, 98.0}) {
    for (double p : {0.025, 0.5, 0.8, 0.975, 0.9999}) {
      EXPECT_NEAR(student_t_cdf(student_t_quantile(p, dof), dof), p, 1e-14) << dof << " " << p;
    }
  }
  EXPECT_TRUE(std::isnan(student_t_quantile(1.0, 5)));
  EXPECT_TRUE(std::isnan(student_t_quantile(0.9, 0)));
}

}  // namespace
}  // namespace tavo
