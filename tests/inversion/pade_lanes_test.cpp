// The accurate inversion's tables and continued fractions side by side must give, lane for lane,
// the bits of one table at a time (FourierPade and its estimate), with every instruction set this
// processor has and with the build's baseline, in any position of a batch.
#include "inversion/pade_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tavo {
namespace {

constexpr LaneArithmetic kArithmetics[] = {LaneArithmetic::best, LaneArithmetic::avx512,
                                           LaneArithmetic::avx2, LaneArithmetic::baseline};

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// Transform values of one table: smooth ones (a decaying exponential's transform, with rounding
// noise), exact zeros among nonzero ones, all zero, and one with a value that is not finite.
std::vector<std::vector<Complex>> tables(const InversionWindow& window) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> rate(0.01, 3.0), noise(-1e-16, 1e-16);
  std::vector<std::vector<Complex>> out;
  const auto count = static_cast<std::size_t>(2 * kMaxAccurateTerms + 1);
  for (int table = 0; table < 13; ++table) {
    const double a = rate(random);
    std::vector<Complex> values(count);
    for (std::size_t k = 0; k < count; ++k) {
      const Complex p = window_variable(window, static_cast<std::int32_t>(k));
      const std::complex<double> v = 1.0 / (std::complex<double>(p.re, p.im) + a);
      values[k] = {v.real() * (1.0 + noise(random)), v.imag()};
    }
    out.push_back(values);
  }
  out[3][5] = Complex{};  // a rounding-level zero in a table
  out[4] = std::vector<Complex>(count, Complex{});
  out[5][9] = Complex{std::numeric_limits<double>::infinity(), 0.0};
  return out;
}

TEST(PadeLanes, EveryLaneIsTheTableBuiltAlone) {
  const AccurateInversionOptions options;
  const InversionWindow window = ladder_window(10.0, options);
  const std::vector<std::vector<Complex>> values = tables(window);
  const double scale = 1.0;
  const SeriesTime at = series_time(window, 9.3);

  for (LaneArithmetic arithmetic : kArithmetics) {
    if (!lane_arithmetic_available(arithmetic)) continue;
    PadeLanes bank(arithmetic);
    FractionLanes fractions(arithmetic);
    bank.reset(values.size());
    for (std::size_t lane = 0; lane < values.size(); ++lane) {
      fractions.add(lane, at, window.tolerance, scale);
    }
    std::vector<FourierPade> alone(values.size(), FourierPade(window));
    for (std::int32_t k = 0; k <= 2 * kMaxAccurateTerms; ++k) {
      for (std::size_t lane = 0; lane < values.size(); ++lane) {
        const Complex v = values[lane][static_cast<std::size_t>(k)];
        bank.set_value(lane, v);
        alone[lane].push(v);
      }
      bank.push([](std::size_t) { return true; });
      if (k < 4 || k % 2 != 0) continue;
      fractions.advance(bank, k, [](std::size_t) { return true; });
      fractions.estimate(bank, k);
      for (std::size_t lane = 0; lane < values.size(); ++lane) {
        const FractionCoefficients mine = bank.coefficients(lane, window.tolerance);
        const FractionCoefficients theirs = alone[lane].coefficients();
        for (std::int32_t j = 0; j <= k; ++j) {
          ASSERT_TRUE(same_bits(mine.d(j).re, theirs.d(j).re)) << lane << " " << k << " " << j;
          ASSERT_TRUE(same_bits(mine.d(j).im, theirs.d(j).im)) << lane << " " << k << " " << j;
        }
        EXPECT_EQ(mine.finite, theirs.finite);
        EXPECT_EQ(mine.all_zero, theirs.all_zero);
        EXPECT_TRUE(same_bits(mine.magnitude, theirs.magnitude));

        const InvertedValue expected = alone[lane].evaluate(at, k, scale);
        const InvertedValue got = settle_fraction(mine, at, fractions.estimated(lane), scale);
        EXPECT_TRUE(same_bits(got.value, expected.value)) << lane << " " << k;
        EXPECT_TRUE(same_bits(got.error, expected.error)) << lane << " " << k;
        EXPECT_TRUE(same_bits(got.truncation, expected.truncation)) << lane << " " << k;
      }
    }
  }
}

// A lane left behind keeps the coefficients it had; the others go on as if it were not there.
TEST(PadeLanes, BlocksLeftBehindDoNotDisturbTheOthers) {
  const AccurateInversionOptions options;
  const InversionWindow window = ladder_window(3.0, options);
  const std::vector<std::vector<Complex>> values = tables(window);
  PadeLanes bank;
  bank.reset(values.size());
  std::vector<FourierPade> alone(values.size(), FourierPade(window));
  for (std::int32_t k = 0; k <= 2 * kMaxAccurateTerms; ++k) {
    for (std::size_t lane = 0; lane < values.size(); ++lane) {
      const Complex v = values[lane][static_cast<std::size_t>(k)];
      bank.set_value(lane, v);
      if (lane >= PadeLanes::kBlock || k <= 20) alone[lane].push(v);
    }
    bank.push([&](std::size_t base) { return base >= PadeLanes::kBlock || k <= 20; });
  }
  for (std::size_t lane = 0; lane < values.size(); ++lane) {
    const std::int32_t last = lane < PadeLanes::kBlock ? 20 : 2 * kMaxAccurateTerms;
    for (std::int32_t j = 0; j <= last; ++j) {
      EXPECT_TRUE(same_bits(bank.coefficients(lane, 0).d(j).re, alone[lane].coefficients().d(j).re))
          << lane << " " << j;
    }
  }
}

}  // namespace
}  // namespace tavo
