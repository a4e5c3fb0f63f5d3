#include "inversion/accurate_inversion.h"

#include <algorithm>

namespace tavo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Complex quotient by Smith's method with one real division.
Complex divide(Complex a, Complex b) {
  if (std::fabs(b.re) >= std::fabs(b.im)) {
    const double r = b.im / b.re;
    const double inv = 1.0 / (b.re + b.im * r);
    return {(a.re + a.im * r) * inv, (a.im - a.re * r) * inv};
  }
  const double r = b.re / b.im;
  const double inv = 1.0 / (b.im + b.re * r);
  return {(a.re * r + a.im) * inv, (a.im * r - a.re) * inv};
}

// A divisor of exactly zero (a degenerate table) is replaced by the smallest normal number.
Complex nonzero(Complex w) {
  if (w.re == 0.0 && w.im == 0.0) return {std::numeric_limits<double>::min(), 0.0};
  return w;
}

Complex negate(Complex z) {
  return {-z.re, -z.im};
}

// Real part of A / B, or NaN when B vanishes.
double real_ratio(Complex A, Complex B) {
  if (B.re == 0.0 && B.im == 0.0) return kNaN;
  return divide(A, B).re;
}

// The truncation estimate is the change between the last two approximants times this factor:
// the change overstates the error of the better approximant, but not always by enough. Both
// factors were calibrated against closed forms (Peclet 1 to 5000): estimates at or above the
// true error everywhere, their median about 70 times it.
constexpr double kTruncationSafety = 100.0;
// Rounding: the largest transform value carries a few units of rounding (more in the transform
// values themselves), amplified by exp(gamma t) / T.
constexpr double kRoundingUnits = 32.0;
// Below this fraction of the scale a series is not worth summing.
constexpr double kNegligible = 1e-30;

}  // namespace

const char* AccurateInversionOptions::invalid() const {
  if (min_terms < 1 || max_terms > kMaxAccurateTerms || min_terms > max_terms) {
    return "the accurate inversion's term counts must satisfy 1 <= min_terms <= max_terms <= 20";
  }
  if (!(half_period_factor > 0.5 && half_period_factor < 100)) {
    return "the accurate inversion's half-period factor must lie between 0.5 and 100";
  }
  if (!(tolerance > 0 && tolerance < 1))
    return "the accurate inversion's tolerance must lie in (0, 1)";
  if (!(target > 0)) return "the accurate inversion's target must be positive";
  return nullptr;
}

InversionWindow single_time_window(double t, const AccurateInversionOptions& options) {
  InversionWindow w;
  w.T = options.half_period_factor * t;
  w.gamma = -std::log(options.tolerance) / (2.0 * w.T);
  w.tolerance = options.tolerance;
  return w;
}

InversionWindow time_window(double t_last, const AccurateInversionOptions& options) {
  InversionWindow w;
  w.T = kWindowHalfPeriod * t_last;
  w.gamma = -std::log(options.tolerance) / (2.0 * w.T);
  w.tolerance = options.tolerance;
  return w;
}

void FourierPade::push(Complex value) {
  const std::int32_t k = count_++;
  if (!std::isfinite(value.re) || !std::isfinite(value.im)) finite_ = false;
  if (value.re != 0.0 || value.im != 0.0) all_zero_ = false;
  magnitude_ = std::max(magnitude_, std::hypot(value.re, value.im));
  if (k == 0) {
    d_[0] = 0.5 * value;
    previous_ = d_[0];
    return;
  }
  if (k == 1) {
    V_[1] = divide(value, nonzero(previous_));
    d_[1] = negate(V_[1]);
    previous_ = value;
    return;
  }
  // Progressive rhombus rules: V holds the newest diagonal, even entries e-values and odd
  // entries q-values; s2 and s3 are the previous diagonal's V(j-1) and V(j-2).
  Complex s1 = V_[1];
  Complex s2 = V_[0];
  Complex s3{};
  V_[0] = Complex{0.0, 0.0};
  V_[1] = divide(value, nonzero(previous_));
  previous_ = value;
  for (std::int32_t j = 2; j <= k; ++j) {
    const auto J = static_cast<std::size_t>(j);
    s3 = s2;
    s2 = s1;
    s1 = V_[J];
    if (j % 2 == 0) {
      V_[J] = V_[J - 1] - s2 + s3;
    } else {
      s2 = nonzero(s2);
      V_[J] = divide(V_[J - 1], s2) * s3;
    }
  }
  d_[static_cast<std::size_t>(k)] = negate(V_[static_cast<std::size_t>(k)]);
}

InvertedValue FourierPade::evaluate(double t, std::int32_t n, double scale) const {
  if (!finite_) return {kNaN, kNaN, kNaN};
  const double floor = window_.tolerance * scale;
  if (all_zero_) return {0.0, 0.0};
  const double amplification = std::exp(window_.gamma * t) / window_.T;
  // The series' terms are all far below anything that matters: so is the function, whose
  // value the continued fraction would only lose in underflow.
  const double series_size = amplification * magnitude_;
  if (series_size <= kNegligible * scale) return {0.0, series_size, 0.0};
  const double angle = std::numbers::pi * t / window_.T;
  const Complex z{std::cos(angle), std::sin(angle)};

  // Forward recurrence A_k = A_(k-1) + d_k z A_(k-2), likewise B_k.
  Complex A2{0.0, 0.0}, A1 = d_[0];
  Complex B2{1.0, 0.0}, B1{1.0, 0.0};
  Complex A_lower = A1, B_lower = B1;  // the approximant two steps before the last
  for (std::int32_t k = 1; k < n; ++k) {
    const Complex tk = d_[static_cast<std::size_t>(k)] * z;
    const Complex A = A1 + tk * A2;
    const Complex B = B1 + tk * B2;
    A2 = A1, A1 = A;
    B2 = B1, B1 = B;
    if (k == n - 2) A_lower = A, B_lower = B;
  }
  // The last term with the tail of the continued fraction estimated (de Hoog, Knight and Stokes):
  // d_n z becomes R = -h (1 - sqrt(1 + d_n z / h^2)), h = (1 + (d_(n-1) - d_n) z) / 2.
  const Complex one{1.0, 0.0};
  const Complex dnz = d_[static_cast<std::size_t>(n)] * z;
  const Complex h = 0.5 * (one + d_[static_cast<std::size_t>(n - 1)] * z - dnz);
  const Complex root = complex_power(one + divide(dnz, h * h), 0.5);
  const Complex R = negate(h) * (one - root);
  const Complex A = A1 + R * A2;
  const Complex B = B1 + R * B2;

  const double value = amplification * real_ratio(A, B);
  const double lower = amplification * real_ratio(A_lower, B_lower);
  const double truncation = std::fabs(value - lower);
  const double rounding = kRoundingUnits * kEpsilon * (amplification * magnitude_ + scale);
  const double error = kTruncationSafety * truncation + 2.0 * floor + rounding;
  if (!std::isfinite(value) || !std::isfinite(error)) return {kNaN, kNaN, kNaN};
  return {value, error,
          kTruncationSafety * truncation <= rounding ? 0.0 : kTruncationSafety * truncation};
}

}  // namespace tavo
