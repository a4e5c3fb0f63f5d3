#include "laplace/complex.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace tavo {

namespace {

// |a + ib| with both parts first brought near 1 by the same power of two (an exact scaling), so
// that squaring neither overflows nor underflows.
double modulus(double a, double b) {
  if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  const double big = std::fmax(std::fabs(a), std::fabs(b));
  if (big == 0.0) return 0.0;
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
