// Closed-form solutions of the equilibrium convection-dispersion equation
//   R dC/dt = D d2C/dx2 - v dC/dx - mu C  on x >= 0, C(x, 0) = 0,
// for a unit concentration step at the inlet from time zero, evaluated in long double (64-bit
// significand: e^(v x / D) for Peclet numbers up to ~10000 stays in range; far downstream the
// exponent of e^a erfc(b) is formed without cancellation). Independent
// references for the accurate inversion.
#pragma once

#include <cmath>

namespace tavo::testing {

struct EquilibriumColumn {
  long double v = 1;   // pore velocity Q / theta
  long double D = 1;   // dispersion coefficient
  long double R = 1;   // retardation factor
  long double mu = 0;  // first-order decay rate
};

// e^a erfc(b) without overflow or underflow: for large b through the asymptotic series of
// e^(b^2) erfc(b) = (1 - 1/(2b^2) + 3/(2b^2)^2 - 15/(2b^2)^3 ...) / (b sqrt(pi)), whose terms
// for b >= 25 fall below 1e-22 long before they would grow again.
// `a_minus_b2` is a - b^2 formed without cancellation by the caller (far downstream a and b^2
// are both huge and nearly equal).
inline long double exp_erfc(long double a, long double b, long double a_minus_b2) {
  if (b < 25) {
    const long double e = std::erfc(b);
    if (e == 0) return 0;
    return std::exp(a + std::log(e));
  }
  const long double pi = 3.141592653589793238462643383279502884L;
  const long double u = 1 / (2 * b * b);
  long double term = 1, sum = 1;
  for (int k = 1; k <= 12; ++k) {
    term *= -(2 * k - 1) * u;
    sum += term;
  }
  return std::exp(a_minus_b2) * sum / (b * std::sqrt(pi));
}

// Concentration inlet (Ogata and Banks; with decay, van Genuchten and Alves): resident
// concentration.
inline long double first_type_resident(const EquilibriumColumn& c, long double x, long double t) {
  const long double u = c.v * std::sqrt(1 + 4 * c.mu * c.D / (c.v * c.v));
  const long double s = 2 * std::sqrt(c.D * c.R * t);
  // (v + u) x / 2D - ((R x + u t) / s)^2 = (v - u) x / 2D - ((R x - u t) / s)^2, and likewise
  // with u and -u exchanged.
  const long double plus = (c.R * x + u * t) / s, minus = (c.R * x - u * t) / s;
  return 0.5L *
         (exp_erfc((c.v - u) * x / (2 * c.D), minus, (c.v + u) * x / (2 * c.D) - plus * plus) +
          exp_erfc((c.v + u) * x / (2 * c.D), plus, (c.v - u) * x / (2 * c.D) - minus * minus));
}

// Concentration inlet, no decay: flux-averaged concentration C - (D / v) dC/dx.
inline long double first_type_flux(const EquilibriumColumn& c, long double x, long double t) {
  const long double a = (c.R * x - c.v * t) / (2 * std::sqrt(c.D * c.R * t));
  const long double pi = 3.141592653589793238462643383279502884L;
  return 0.5L * std::erfc(a) + std::sqrt(c.D * c.R / (pi * t * c.v * c.v)) * std::exp(-a * a);
}

// Flux inlet v C - D dC/dx = v, no decay (van Genuchten and Alves): resident concentration. Its
// flux-averaged concentration is first_type_resident.
inline long double third_type_resident(const EquilibriumColumn& c, long double x, long double t) {
  const long double pi = 3.141592653589793238462643383279502884L;
  const long double s = 2 * std::sqrt(c.D * c.R * t);
  const long double a = (c.R * x - c.v * t) / s;
  const long double b = (c.R * x + c.v * t) / s;
  return 0.5L * std::erfc(a) + std::sqrt(c.v * c.v * t / (pi * c.D * c.R)) * std::exp(-a * a) -
         0.5L * (1 + c.v * x / c.D + c.v * c.v * t / (c.D * c.R)) *
             exp_erfc(c.v * x / c.D, b, -a * a);
}

}  // namespace tavo::testing
