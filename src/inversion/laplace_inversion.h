// Numerical inversion of a Laplace transform at one time: a Fourier series accelerated by a
// continued fraction whose coefficients come from the quotient-difference algorithm, run
// progressively as each transformed value arrives (de Hoog, Knight and Stokes).
//
// invert_laplace takes the transform as a callable, so the same arithmetic serves a transform
// evaluated on the spot and one whose values were computed beforehand: equal values in, equal
// bits out. It knows transforms, not transport.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "laplace/complex.h"

namespace tavo {

// Largest number of terms M the work arrays hold (2M + 1 transformed values).
inline constexpr std::int32_t kMaxInversionTerms = 20;

// The console line written when an inversion is asked for fewer than one term.
inline constexpr const char* kInversionErrorLine =
    "     ERROR: NUMBER OF TERMS IN INVERSION MUST EXCEED 0";

enum class InversionMethod {
  classic,   // one series per point: the report's method and digits
  accurate,  // more terms, one series per inflow step, with an error estimate
};

// How a time-domain value is obtained from its transform. The defaults are the classic
// inversion: 2M + 1 = 15 transformed values, half period T = 0.8 t, and the abscissa
// gamma = -ln(tolerance) / (2T) that aims at an accuracy of 1e-4.
struct InversionOptions {
  InversionMethod method = InversionMethod::classic;
  std::int32_t terms = 7;
  double half_period_factor = 0.8;
  double tolerance = 1e-4;

  // What is wrong with these options, or nothing when they can be used.
  std::optional<std::string> invalid_reason() const;
};

enum class InversionStatus {
  ok,
  bad_term_count,  // fewer than one or more than kMaxInversionTerms terms: nothing evaluated
};

struct InversionResult {
  double value = 0;
  double error = std::numeric_limits<double>::quiet_NaN();  // estimated bound; NaN when none
  InversionStatus status = InversionStatus::ok;
};

// A complex value whose real and imaginary parts are both below this (absolute) bound counts as
// zero in the quotient-difference table and the continued fraction.
inline constexpr double kInversionNearZero = 1e-15;

struct InversionSetting {
  double T = 0;        // half period
  double gamma = 0;    // real part of every Laplace variable
  std::int32_t M = 7;  // terms: 2M + 1 transformed values
};

// The half period, abscissa and term count used for time t > 0.
inline InversionSetting inversion_setting(double t, const InversionOptions& options = {}) {
  const double T = options.half_period_factor * t;
  return {T, -(std::log(options.tolerance) * (1.0 / (2.0 * T))), options.terms};
}

// Step of the imaginary parts of the Laplace variables for half period T.
inline double frequency_step(double T) {
  return std::numbers::pi / T;
}

// The k-th Laplace variable gamma + i k W at which the transform is evaluated. The first has an
// imaginary part of exactly zero, also when W is not finite.
inline Complex laplace_variable(double gamma, double W, std::int32_t k) {
  return {gamma, k == 0 ? 0.0 : static_cast<double>(k) * W};
}

// What an inversion at time t needs besides the transformed values. Every transform inverted at
// the same time shares it, so that its cosine, sine and exponential are formed once per time.
struct InversionTime {
  double T = 0;      // half period
  double gamma = 0;  // real part of every Laplace variable
  double W = 0;      // step of the imaginary parts, pi / T
  Complex z;         // e^(i W t)
  double scale = 0;  // (1 / T) e^(gamma t), the factor of the continued fraction's value
};

inline InversionTime inversion_time(double T, double gamma, double t) {
  const double W = frequency_step(T);
  return {T, gamma, W, Complex{std::cos(W * t), std::sin(W * t)}, (1.0 / T) * std::exp(gamma * t)};
}

inline InversionTime inversion_time(const InversionSetting& setting, double t) {
  return inversion_time(setting.T, setting.gamma, t);
}

// The quotient-difference table and the continued fraction over the 2M + 1 transform values
// values[k], k = 0 .. 2M (1 <= M <= kMaxInversionTerms), at z = e^(i W t), times `scale`
// ((1 / T) e^(gamma t)). Nothing is allocated.
double invert_series(Complex z, double scale, std::int32_t M, const Complex* values);

// The value f(t) of the function whose Laplace transform is `transform`, from the 2M + 1 values
// transform(k, p_k), p_k = gamma + i k W, k = 0 .. 2M, each asked for exactly once and in
// increasing k. `transform` is any callable Complex(std::int32_t k, Complex p).
//
// When M < 1 (the caller reports kInversionErrorLine) or M exceeds kMaxInversionTerms (the table
// would not fit), nothing is evaluated and the status says so. The single pass gives no error
// estimate. All working storage is in this frame; nothing is allocated.
template <class Transform>
InversionResult invert_laplace(const InversionTime& time, std::int32_t M, Transform&& transform) {
  if (M < 1 || M > kMaxInversionTerms) {
    return {0.0, std::numeric_limits<double>::quiet_NaN(), InversionStatus::bad_term_count};
  }
  std::array<Complex, 2 * kMaxInversionTerms + 1> values;
  for (std::int32_t k = 0; k <= 2 * M; ++k) {
    values[static_cast<std::size_t>(k)] = transform(k, laplace_variable(time.gamma, time.W, k));
  }
  InversionResult result;
  result.value = invert_series(time.z, time.scale, M, values.data());
  return result;
}

// The same, with the half period T and abscissa gamma for time t.
template <class Transform>
InversionResult invert_laplace(double T, double gamma, std::int32_t M, double t,
                               Transform&& transform) {
  return invert_laplace(inversion_time(T, gamma, t), M, transform);
}

}  // namespace tavo
