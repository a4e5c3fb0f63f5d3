// Complex exponentials many at a time: within a few units in the last place of the long double
// exponential, sine and cosine; the same bits on every instruction set and the baseline, and for
// the same exponent in any position of any batch; exponents beyond the vector functions' range
// exactly complex_exp.
#include "laplace/exponential_lanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tavo {
namespace {

constexpr LaneArithmetic kArithmetics[] = {LaneArithmetic::best, LaneArithmetic::avx512,
                                           LaneArithmetic::avx2, LaneArithmetic::baseline};

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::vector<Complex> exponents() {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> re(-760.0, 700.0), im(-3000.0, 3000.0);
  std::vector<Complex> w;
  for (int i = 0; i < 2000; ++i) w.push_back({re(random), im(random)});
  // Ordinary sizes, where transform values live.
  std::uniform_real_distribution<double> small(-40.0, 5.0), angle(-200.0, 200.0);
  for (int i = 0; i < 2000; ++i) w.push_back({small(random), angle(random)});
  // Results below the normal range, rounded to subnormals or to zero.
  for (Complex z : {Complex{-744.0, 3.0}, Complex{-745.5, -1.0}, Complex{-1000.5, 0.3},
                    Complex{-5000.0, 1.0}, Complex{-1e300, 2.0}}) {
    w.push_back(z);
  }
  // Beyond the vector range, and not finite: the C library's way.
  const double inf = std::numeric_limits<double>::infinity();
  for (Complex z : {Complex{701.0, 1.0}, Complex{1.0, 30001.0}, Complex{-inf, 2.0},
                    Complex{0.5, inf}, Complex{std::nan(""), 0.0}, Complex{-2e300, 0.0}}) {
    w.push_back(z);
  }
  return w;
}

TEST(ExponentialLanes, CloseToLongDoubleAndTheSameBitsEverywhere) {
  const std::vector<Complex> w = exponents();
  std::vector<Complex> baseline(w.size());
  ExponentialLanes(LaneArithmetic::baseline).exponentials(w, baseline);
  for (LaneArithmetic arithmetic : kArithmetics) {
    if (!lane_arithmetic_available(arithmetic)) continue;
    ExponentialLanes lanes(arithmetic);
    std::vector<Complex> all(w.size());
    lanes.exponentials(w, all);
    for (std::size_t i = 0; i < w.size(); ++i) {
      EXPECT_TRUE(same_bits(all[i].re, baseline[i].re) && same_bits(all[i].im, baseline[i].im))
          << static_cast<int>(arithmetic) << ": " << w[i].re << " " << w[i].im;
      const Complex libm = complex_exp(w[i]);
      if (i + 6 >= w.size()) {  // out of range: complex_exp itself
        EXPECT_TRUE(same_bits(all[i].re, libm.re) ||
                    (std::isnan(all[i].re) && std::isnan(libm.re)));
        EXPECT_TRUE(same_bits(all[i].im, libm.im) ||
                    (std::isnan(all[i].im) && std::isnan(libm.im)));
        continue;
      }
      // e^(Re w) within 4 units of rounding, sine and cosine within 4 units of the modulus.
      const long double modulus = std::exp(static_cast<long double>(w[i].re));
      const long double angle = w[i].im;
      const double bound =
          static_cast<double>(8 * std::numeric_limits<double>::epsilon() * modulus) +
          std::numeric_limits<double>::denorm_min() * 4;
      EXPECT_NEAR(all[i].re, static_cast<double>(modulus * std::cos(angle)), bound)
          << w[i].re << " " << w[i].im;
      EXPECT_NEAR(all[i].im, static_cast<double>(modulus * std::sin(angle)), bound)
          << w[i].re << " " << w[i].im;
    }
    // One value alone, and in the middle of a short batch: the same bits.
    for (std::size_t i : {std::size_t{0}, std::size_t{5}, std::size_t{2500}}) {
      Complex one;
      lanes.exponentials(std::span(&w[i], 1), std::span(&one, 1));
      EXPECT_TRUE(same_bits(one.re, all[i].re) && same_bits(one.im, all[i].im)) << i;
      std::vector<Complex> three(3);
      lanes.exponentials(std::span(&w[i], 3), three);
      EXPECT_TRUE(same_bits(three[0].re, all[i].re) && same_bits(three[0].im, all[i].im)) << i;
    }
  }
}

}  // namespace
}  // namespace tavo
