// Double-precision complex values with exactly the operations the Laplace-domain solution and the
// inversion need. Division, exponential and power are fixed algorithms (not std::complex's), so
// that results are reproducible to the last printed digit.
#pragma once

namespace tavo {

struct Complex {
  double re = 0;
  double im = 0;
};

inline Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
inline Complex operator*(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex operator*(double x, Complex z) { return {x * z.re, x * z.im}; }

// a / b by Smith's method; |Re b| == |Im b| takes the second branch.
Complex complex_divide(Complex a, Complex b);

// e^z; the real exponential is formed once and scales both cosine and sine.
Complex complex_exp(Complex z);

// z^e on the principal branch (argument in (-pi, pi], pi on the whole negative real axis), with an
// overflow-safe modulus.
Complex complex_power(Complex z, double e);

}  // namespace tavo
