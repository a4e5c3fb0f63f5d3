// Tolerance helpers shared by the numerical tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace tavo::testing {

// Passes when `actual` agrees with `expected`, a value quoted to `digits` significant digits, to
// within half a unit of its last digit (plus a hair for the decimal-to-binary rounding of
// `expected` itself): `actual` rounds to the quoted value.
inline ::testing::AssertionResult MatchesDigits(double actual, double expected, int digits) {
  const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(expected))) - digits + 1);
  const double tolerance = 0.5 * unit * (1.0 + 1e-6);
  if (std::fabs(actual - expected) <= tolerance) return ::testing::AssertionSuccess();
  char text[160];
  std::snprintf(text, sizeof text, "%.17g differs from %.*g (%d digits) by %.3g units", actual,
                digits, expected, digits, std::fabs(actual - expected) / unit);
  return ::testing::AssertionFailure() << text;
}

}  // namespace tavo::testing
