// Double-precision complex values with exactly the operations the Laplace-domain solution and the
// inversion need. Division, exponential and power are fixed algorithms (not std::complex's), so
// that results are reproducible to the last printed digit.
#pragma once

#include <cmath>

namespace tavo {

struct Complex {
  double re = 0;
  double im = 0;
};

inline Complex operator+(Complex a, Complex b) {
  return {a.re + b.re, a.im + b.im};
}
inline Complex operator-(Complex a, Complex b) {
  return {a.re - b.re, a.im - b.im};
}
inline Complex operator*(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex operator*(double x, Complex z) {
  return {x * z.re, x * z.im};
}
inline Complex negate(Complex z) {
  return {-z.re, -z.im};
}
// A real operand of a sum, difference or quotient enters as a complex number with zero imaginary
// part.
inline Complex real(double a) {
  return {a, 0.0};
}
inline bool is_finite(Complex z) {
  return std::isfinite(z.re) && std::isfinite(z.im);
}

// |re| + |im|: within a factor sqrt(2) of |z|, and what rounding bounds are measured in.
inline double size_of(Complex z) {
  return std::fabs(z.re) + std::fabs(z.im);
}

// a / b by Smith's method; |Re b| == |Im b| takes the second branch. Inline: the inversion's
// quotient-difference table is made of little else.
inline Complex complex_divide(Complex a, Complex b) {
  const double x = a.re, y = a.im, u = b.re, v = b.im;
  // Divide through by the larger part of the divisor so that nothing is squared.
  if (std::fabs(u) > std::fabs(v)) {
    const double r = v / u;
    const double den = u + v * r;
    return {(x + y * r) / den, (y - x * r) / den};
  }
  const double r = u / v;
  const double den = v + u * r;
  return {(x * r + y) / den, (y * r - x) / den};
}

// e^z; the real exponential is formed once and scales both cosine and sine.
inline Complex complex_exp(Complex z) {
  const double scale = std::exp(z.re);
  return {scale * std::cos(z.im), scale * std::sin(z.im)};
}

// z^e on the principal branch (argument in (-pi, pi], pi on the whole negative real axis), with an
// overflow-safe modulus.
Complex complex_power(Complex z, double e);

}  // namespace tavo
