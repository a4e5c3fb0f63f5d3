#include "laplace/complex.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace tavo {

namespace {

// 2^n, exactly, for a normal power: -1022 <= n <= 1023.
double power_of_two(int n) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

// |a + ib| with both parts first brought near 1 by the same power of two (an exact scaling), so
// that squaring neither overflows nor underflows.
double modulus(double a, double b) {
  if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  const double big = std::fmax(std::fabs(a), std::fabs(b));
  if (big == 0.0) return 0.0;
  // Where 2^-exponent and 2^exponent are normal doubles, multiplying by them is what ldexp does:
  // one correctly rounded product. The exponent of a normal `big` is read from its bits, as
  // frexp gives it (big = m 2^exponent, 0.5 <= m < 1).
  if (big >= std::numeric_limits<double>::min()) {
    const int exponent = static_cast<int>((std::bit_cast<std::uint64_t>(big) >> 52) & 0x7ff) - 1022;
    if (exponent <= 1022) {
      const double down = power_of_two(-exponent);
      const double sa = a * down;
      const double sb = b * down;
      return std::sqrt(sa * sa + sb * sb) * power_of_two(exponent);
    }
  }
  int exponent = 0;
  std::frexp(big, &exponent);
  const double sa = std::ldexp(a, -exponent);
  const double sb = std::ldexp(b, -exponent);
  return std::ldexp(std::sqrt(sa * sa + sb * sb), exponent);
}

}  // namespace

Complex complex_power(Complex z, double e) {
  const double m = modulus(z.re, z.im);
  // atan2 would give -pi below the cut for a negative zero imaginary part; the principal branch
  // puts the whole negative real axis at +pi.
  const double theta = (z.im == 0.0 && z.re < 0.0) ? std::numbers::pi : std::atan2(z.im, z.re);
  const double me = std::pow(m, e);
  return {me * std::cos(e * theta), me * std::sin(e * theta)};
}

}  // namespace tavo
