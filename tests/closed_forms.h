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

namespace tavo::testing {

// The integral of f over [a, b] by composite Gauss-Legendre quadrature in long double (`panels`
// panels of 16 nodes, the nodes found by Newton's method on P16): for the smooth integrands
// here, exact to the last digits of long double.
template <class F>
long double gauss_legendre(const F& f, long double a, long double b, int panels) {
  constexpr int kNodes = 16;
  struct Rule {
    long double node[kNodes], weight[kNodes];
  };
  static const Rule rule = [] {
    Rule r;
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int i = 0; i < kNodes; ++i) {
      long double x = std::cos(pi * (i + 0.75L) / (kNodes + 0.5L));
      long double derivative = 0;
      for (int iteration = 0; iteration < 100; ++iteration) {
        long double p0 = 1, p1 = x;
        for (int k = 2; k <= kNodes; ++k) {
          const long double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        derivative = kNodes * (x * p1 - p0) / (x * x - 1);
        const long double step = p1 / derivative;
        x -= step;
        if (std::fabs(step) < 1e-21L) break;
      }
      r.node[i] = x;
      r.weight[i] = 2 / ((1 - x * x) * derivative * derivative);
    }
    return r;
  }();
  long double sum = 0;
  const long double width = (b - a) / panels;
  for (int j = 0; j < panels; ++j) {
    const long double middle = a + (j + 0.5L) * width;
    for (int i = 0; i < kNodes; ++i)
      sum += rule.weight[i] * f(middle + 0.5L * width * rule.node[i]);
  }
  return 0.5L * width * sum;
}

// Zero-order production g (R dC/dt = D d2C/dx2 - v dC/dx + g) in a column started clean with
// no solute flowing in: C = (g / R) (t - integral of U(x, s) over 0 < s < t), U the response to a
// unit inflow step of the same inlet (Duhamel: the inlet holds the far field's g t / R back). The
// integral by Gauss-Legendre quadrature over s = t u^2, which takes the 1 / sqrt(s) of a
// flux-averaged response at the inlet, on panels halving towards u = 0, which resolve the rise
// of a response near the inlet at any time scale.
template <class U>
long double production_response(const EquilibriumColumn& c, long double g, long double t,
                                const U& step_response) {
  const auto f = [&](long double u) { return u > 0 ? 2 * t * u * step_response(t * u * u) : 0.0L; };
  long double held = 0, upper = 1;
  // Below u = 2^-40 the integral is below t 2^-80.
  for (int k = 0; k < 40; ++k) {
    held += gauss_legendre(f, upper / 2, upper, 16);
    upper /= 2;
  }
  return g / c.R * (t - held);
}

// Concentration inlet, no decay: the integral of first_type_resident over time in closed form,
// (t - R x / v) / 2 erfc(a) + (t + R x / v) / 2 e^(v x / D) erfc(b), whose time derivative is
// the step response (the two Gaussian terms cancel).
inline long double first_type_resident_integral(const EquilibriumColumn& c, long double x,
                                                long double t) {
  const long double s = 2 * std::sqrt(c.D * c.R * t);
  const long double a = (c.R * x - c.v * t) / s, b = (c.R * x + c.v * t) / s;
  const long double lag = c.R * x / c.v;
  return 0.5L * (t - lag) * std::erfc(a) + 0.5L * (t + lag) * exp_erfc(c.v * x / c.D, b, -a * a);
}

}  // namespace tavo::testing

namespace tavo::testing {

// Flux inlet v C - D dC/dx = v with first-order decay (van Genuchten and Alves): resident
// concentration, u = v sqrt(1 + 4 mu D / v^2).
inline long double third_type_resident_decay(const EquilibriumColumn& c, long double x,
                                             long double t) {
  const long double u = c.v * std::sqrt(1 + 4 * c.mu * c.D / (c.v * c.v));
  const long double s = 2 * std::sqrt(c.D * c.R * t);
  const long double minus = (c.R * x - u * t) / s, plus = (c.R * x + u * t) / s;
  const long double slow = (c.R * x + c.v * t) / s;
  return c.v / (c.v + u) *
             exp_erfc((c.v - u) * x / (2 * c.D), minus, (c.v - u) * x / (2 * c.D) - minus * minus) +
         c.v / (c.v - u) *
             exp_erfc((c.v + u) * x / (2 * c.D), plus, (c.v + u) * x / (2 * c.D) - plus * plus) +
         c.v * c.v / (2 * c.mu * c.D) *
             exp_erfc(c.v * x / c.D - c.mu * t / c.R, slow,
                      c.v * x / c.D - c.mu * t / c.R - slow * slow);
}

// A column started with C = Ca + Cb e^(-lambda x), no decay, no solute flowing in. The profile
// left alone would be carried as Cb e^(-lambda x + k t), k = (D lambda^2 + v lambda) / R; the
// inlet holds it back with the response to an inflow e^(k t), which is e^(k t) times the step
// response of the column with decay R k (u = v + 2 D lambda). The uniform part Ca is held back
// by the step response without decay.
inline long double exponential_profile_response(const EquilibriumColumn& c, bool flux_inlet,
                                                long double Ca, long double Cb, long double lambda,
                                                long double x, long double t) {
  const long double k = (c.D * lambda * lambda + c.v * lambda) / c.R;
  const EquilibriumColumn shifted{c.v, c.D, c.R, c.R * k};
  // The inlet condition's value of the free profile, relative to Cb e^(k t): 1, or for the flux
  // inlet (v + D lambda) / v.
  const long double held = flux_inlet
                               ? (1 + c.D * lambda / c.v) * third_type_resident_decay(shifted, x, t)
                               : first_type_resident(shifted, x, t);
  const long double uniform =
      flux_inlet ? third_type_resident(c, x, t) : first_type_resident(c, x, t);
  return Ca * (1 - uniform) + Cb * std::exp(k * t) * (std::exp(-lambda * x) - held);
}

}  // namespace tavo::testing
