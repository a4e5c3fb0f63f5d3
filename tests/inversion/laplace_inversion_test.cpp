/*
 * Checks invert_laplace and inversion_setting. Known transforms, inverted at several times, must
 * match fixed digits. Tiny results must come back as exactly zero. The callback must see each
 * index once, in order. Impossible term counts must be refused before any evaluation. The helper
 * invert takes T and gamma from inversion_setting but lets the term count M vary.
 */
#include "inversion/laplace_inversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "test_util.h"

namespace tavo {
namespace {

using testing::MatchesDigits;

// The term count of the default options, the same M the classic setting uses.
constexpr std::int32_t kClassicTerms = InversionOptions{}.terms;

Complex reciprocal(Complex z) {
  return complex_divide({1, 0}, z);
}

// Runs the inversion with the constants of concentration_at, but with M free.
double invert(double t, std::int32_t M, Complex (*transform)(Complex)) {
  const InversionSetting s = inversion_setting(t);
  const InversionResult result =
      invert_laplace(s.T, s.gamma, M, t, [&](std::int32_t, Complex p) { return transform(p); });
  // EXPECT rather than ASSERT, so a bad status is reported and the caller still gets a value to
  // compare.
  EXPECT_EQ(result.status, InversionStatus::ok);
  return result.value;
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
    // 1/p inverts to 1 and 1/p^2 to t, so dividing by t puts both on a scale near 1. Since T
    // scales with t, the same digits are expected at all three times.
    EXPECT_TRUE(MatchesDigits(invert(t, kClassicTerms, one_over_p), 1.0001000073, 11)) << t;
    EXPECT_TRUE(MatchesDigits(invert(t, kClassicTerms, one_over_p_squared) / t, 1.0002600420, 11))
        << t;
  }
  EXPECT_TRUE(MatchesDigits(invert(1, kClassicTerms, one_over_p_plus_one), 0.3678868663, 10));
  // With one term the result is negative and far from the 20-term value, so these two lines show
  // the result depends on M.
  EXPECT_TRUE(MatchesDigits(invert(1, 1, one_over_p_plus_one), -0.2528649783, 10));
  EXPECT_TRUE(MatchesDigits(invert(1, 20, one_over_p_plus_one), 0.3678868687, 10));
}

TEST(InvertLaplace, NearZeroResultsAreExactlyZero) {
  // The threshold is absolute: a transform this small leaves A below it.
  EXPECT_EQ(invert(1, kClassicTerms, tiny_over_p_plus_one), 0.0);
  EXPECT_EQ(invert(1, kClassicTerms, zero), 0.0);
}

TEST(InvertLaplace, OnlyTheFirstCoefficient) {
  const InversionSetting s = inversion_setting(1);
  const InversionResult result =
      invert_laplace(s.T, s.gamma, kClassicTerms, 1.0, [](std::int32_t k, Complex) {
        return k == 0 ? Complex{1, 0} : Complex{0, 0};
      });
  EXPECT_TRUE(MatchesDigits(result.value, 197.6423538, 10));
}

TEST(InvertLaplace, EvaluatesEachPointOnceInOrder) {
  for (std::int32_t M : {1, 7, 20}) {
    const InversionSetting s = inversion_setting(2.5);
    const double W = std::numbers::pi / s.T;
    std::vector<std::int32_t> ks;
    invert_laplace(s.T, s.gamma, M, 2.5, [&](std::int32_t k, Complex p) {
      ks.push_back(k);
      // p is compared bit for bit: real part gamma, imaginary part k * pi / T.
      EXPECT_EQ(p.re, s.gamma);
      EXPECT_EQ(p.im, static_cast<double>(k) * W);
      return one_over_p_plus_one(p);
    });
    // 2M + 1 calls, with k running from 0 to 2M.
    ASSERT_EQ(ks.size(), static_cast<std::size_t>(2 * M + 1));
    for (std::size_t k = 0; k < ks.size(); ++k) EXPECT_EQ(ks[k], static_cast<std::int32_t>(k));
  }
}

TEST(InvertLaplace, RefusesImpossibleTermCountsWithoutEvaluating) {
  // Includes the most negative int32 and one past the largest allowed count.
  for (std::int32_t M : {0, -1, -2147483647 - 1, kMaxInversionTerms + 1}) {
    int calls = 0;
    const InversionResult result = invert_laplace(0.8, 5.0, M, 1.0, [&](std::int32_t, Complex p) {
      ++calls;
      return p;
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(result.status, InversionStatus::bad_term_count) << M;
  }
}

TEST(InversionOptions, DefaultsAreTheClassicInversionAndInvalidOnesAreNamed) {
  const InversionOptions classic;
  EXPECT_FALSE(classic.invalid_reason());
  const InversionSetting s = inversion_setting(2.0, classic);
  EXPECT_EQ(s.T, 0.8 * 2.0);
  EXPECT_EQ(s.M, 7);
  // Checked as a product, so the check does not depend on t.
  EXPECT_TRUE(MatchesDigits(s.gamma * s.T, 4.605170186, 10));
  // Each field out of range on its own must produce a reason.
  EXPECT_TRUE(InversionOptions{.terms = 0}.invalid_reason());
  EXPECT_TRUE(InversionOptions{.terms = 21}.invalid_reason());
  EXPECT_TRUE(InversionOptions{.half_period_factor = 0}.invalid_reason());
  EXPECT_TRUE(InversionOptions{.tolerance = 1}.invalid_reason());
}

}  // namespace
}  // namespace tavo
