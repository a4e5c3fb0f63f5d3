#include "inversion/accurate_inversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace tavo {
namespace {

using Transform = std::complex<double> (*)(std::complex<double>);

// One transform at one time t > 0 with the ladder window that holds t, one table, terms added
// from options.min_terms until the truncation estimate is below options.target * scale.
// `transform(k, p)` returns F(p_k).
template <class F>
InvertedValue invert_accurately(double t, double scale, const AccurateInversionOptions& options,
                                F&& transform) {
  const InversionWindow window = ladder_window(t, options);
  const SeriesTime at = series_time(window, t);
  FourierPade table(window);
  InvertedValue out;
  for (std::int32_t k = 0; k <= 2 * options.max_terms; ++k) {
    table.push(transform(k, window_variable(window, k)));
    if (k < 2 * options.min_terms || k % 2 != 0) continue;
    out = table.evaluate(at, k, scale);
    if (out.truncation <= options.target * scale) break;
  }
  return out;
}

struct Case {
  const char* name;
  Transform F;
  double (*f)(double);  // the closed-form inverse
};

// Transforms with known inverses (standard tables): a step, decays, an oscillation, and the
// diffusion kernel erfc(1 / (2 sqrt t)), whose transform has a branch point at p = 0.
const Case kCases[] = {
    {"1/p", [](std::complex<double> p) { return 1.0 / p; }, [](double) { return 1.0; }},
    {"1/(p+1)", [](std::complex<double> p) { return 1.0 / (p + 1.0); },
     [](double t) { return std::exp(-t); }},
    {"1/(p^2+1)", [](std::complex<double> p) { return 1.0 / (p * p + 1.0); },
     [](double t) { return std::sin(t); }},
    {"exp(-sqrt p)/p", [](std::complex<double> p) { return std::exp(-std::sqrt(p)) / p; },
     [](double t) { return std::erfc(1.0 / (2.0 * std::sqrt(t))); }},
};

TEST(AccurateInversion, KnownTransformsToElevenDigitsWithBoundingEstimates) {
  const AccurateInversionOptions options;
  for (const Case& c : kCases) {
    for (double t : {0.001, 0.1, 1.0, 3.7, 50.0}) {
      // Eight periods of a sine before t are more than 41 terms can follow (see the header).
      if (c.f(1.0) == std::sin(1.0) && t > 10) continue;
      const InvertedValue r = invert_accurately(t, 1.0, options, [&](std::int32_t, Complex p) {
        const std::complex<double> v = c.F({p.re, p.im});
        return Complex{v.real(), v.imag()};
      });
      const double error = std::fabs(r.value - c.f(t));
      EXPECT_LE(error, 1e-11) << c.name << " at " << t;
      EXPECT_GE(r.error, error) << c.name << " at " << t;
      EXPECT_LE(r.error, 1e-9) << c.name << " at " << t;
    }
  }
}

TEST(AccurateInversion, ZeroAndNonFiniteTransforms) {
  const AccurateInversionOptions options;
  const InvertedValue zero =
      invert_accurately(2.0, 1.0, options, [](std::int32_t, Complex) { return Complex{}; });
  EXPECT_EQ(zero.value, 0.0);
  EXPECT_EQ(zero.error, 0.0);
  const InvertedValue bad = invert_accurately(2.0, 1.0, options, [](std::int32_t k, Complex) {
    return k == 5 ? Complex{std::numeric_limits<double>::infinity(), 0} : Complex{1, 0};
  });
  EXPECT_TRUE(std::isnan(bad.value));
  EXPECT_TRUE(std::isnan(bad.error));
}

// One table serves every time of its window, as well as separate tables would.
TEST(AccurateInversion, OneTableServesItsWindow) {
  const AccurateInversionOptions options;
  const InversionWindow window = ladder_window(10.0, options);
  FourierPade table(window);
  for (std::int32_t k = 0; k <= 2 * kMaxAccurateTerms; ++k) {
    const Complex p = window_variable(window, k);
    const std::complex<double> v = 1.0 / (std::complex<double>(p.re, p.im) + 0.3);
    table.push({v.real(), v.imag()});
  }
  for (double t = 8.1; t <= 10.0; t += 0.1) {
    const InvertedValue r = table.evaluate_converged(series_time(window, t), 20, 1e-12, 1.0);
    EXPECT_NEAR(r.value, std::exp(-0.3 * t), 1e-11) << t;
    EXPECT_GE(r.error, std::fabs(r.value - std::exp(-0.3 * t))) << t;
  }
}

}  // namespace
}  // namespace tavo
