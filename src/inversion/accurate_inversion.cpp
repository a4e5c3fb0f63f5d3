#include "inversion/accurate_inversion.h"

#include <algorithm>
#include <limits>

namespace tavo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// A divisor of exactly zero (a degenerate table) is replaced by `floor`, by default the smallest
// normal number.
Complex nonzero(Complex w, double floor = std::numeric_limits<double>::min()) {
  if (w.re == 0.0 && w.im == 0.0) return {floor, 0.0};
  return w;
}

// Principal square root.
Complex square_root(Complex z) {
  if (z.re == 0.0 && z.im == 0.0) return {0.0, 0.0};
  double m = std::sqrt(z.re * z.re + z.im * z.im);
  if (!(m > 0) || !std::isfinite(m)) m = std::hypot(z.re, z.im);
  const double w = std::sqrt(0.5 * (std::fabs(z.re) + m));
  if (z.re >= 0.0) return {w, z.im / (2.0 * w)};
  return {std::fabs(z.im) / (2.0 * w), std::copysign(w, z.im)};
}

// Real part of A / B, or NaN when B vanishes.
double real_ratio(Complex A, Complex B) {
  if (B.re == 0.0 && B.im == 0.0) return kNaN;
  return complex_divide(A, B).re;
}

}  // namespace

const char* AccurateInversionOptions::invalid() const {
  if (min_terms < 1 || max_terms > kMaxAccurateTerms || min_terms > max_terms) {
    return "the accurate inversion's term counts must satisfy 1 <= min_terms <= max_terms <= 20";
  }
  if (!(tolerance > 0 && tolerance < 1))
    return "the accurate inversion's tolerance must lie in (0, 1)";
  if (!(target > 0)) return "the accurate inversion's target must be positive";
  return nullptr;
}

InversionWindow ladder_window(double t, const AccurateInversionOptions& options, double shift) {
  double j = std::ceil(std::log(t) / std::log(kWindowRatio));
  double last = std::pow(kWindowRatio, j);
  if (last < t) last = std::pow(kWindowRatio, ++j);
  if (last / kWindowRatio >= t) last = std::pow(kWindowRatio, --j);
  InversionWindow w;
  w.T = kWindowHalfPeriod * last;
  w.gamma = -std::log(options.tolerance) / (2.0 * w.T);
  if (shift > 0) w.gamma += shift;
  w.tolerance = options.tolerance;
  w.shift = shift > 0 ? shift : 0.0;
  return w;
}

SeriesTime series_time(const InversionWindow& window, double t) {
  const double angle = std::numbers::pi * t / window.T;
  return {t, Complex{std::cos(angle), std::sin(angle)}, std::exp(window.gamma * t) / window.T};
}

void FourierPade::push(Complex value, double condition) {
  if (!std::isfinite(value.re) || !std::isfinite(value.im)) finite_ = false;
  if (value.re != 0.0 || value.im != 0.0) all_zero_ = false;
  magnitude_ = std::max(magnitude_, std::fabs(value.re) + std::fabs(value.im));
  noise_ = std::max(noise_, (std::fabs(value.re) + std::fabs(value.im)) * condition);
  const std::int32_t k = count_++;
  const auto K = static_cast<std::size_t>(k);
  if (k == 0) {
    const Complex d0 = 0.5 * value;
    d_re_[0] = d0.re, d_im_[0] = d0.im;
    previous_ = d0;
    return;
  }
  // A transform value of exactly zero among nonzero ones (rounding noise around a vanishing
  // response) divides as a value at the rounding level of the largest, keeping the table finite.
  const double floor = std::max(kEpsilon * magnitude_, std::numeric_limits<double>::min());
  const Complex first = complex_divide(value, nonzero(previous_, floor));
  previous_ = value;
  if (k == 1) {
    V_[1] = first;
    d_re_[1] = -first.re, d_im_[1] = -first.im;
    return;
  }
  // Progressive rhombus rules: V holds the newest diagonal, even entries e-values and odd entries
  // q-values, overwritten in place; s2 and s3 hold the previous diagonal's V(j-1) and V(j-2).
  Complex s1 = V_[1], s2 = V_[0], s3{};
  V_[0] = Complex{0.0, 0.0};
  V_[1] = first;
  for (std::size_t j = 2; j <= K; ++j) {
    s3 = s2;
    if (j % 2 == 0) {
      s2 = s1;
      s1 = V_[j];
      V_[j] = V_[j - 1] - s2 + s3;
    } else {
      s2 = nonzero(s1);
      s1 = V_[j];
      V_[j] = complex_divide(V_[j - 1], s2) * s3;
    }
  }
  d_re_[K] = -V_[K].re, d_im_[K] = -V_[K].im;
}

FractionCoefficients FourierPade::coefficients() const {
  return {d_re_.data(), d_im_.data(),      1,     count_, magnitude_, finite_,
          all_zero_,    window_.tolerance, noise_};
}

namespace {

// The approximant n with the tail of the continued fraction estimated, from the recurrence's
// A_(n-1), A_(n-2) (A1, A2; likewise B), with its error estimate against the approximant whose
// numerator and denominator are A_lower, B_lower.
InvertedValue estimate(const FractionCoefficients& fraction, const SeriesTime& at, std::int32_t n,
                       Complex A1, Complex A2, Complex B1, Complex B2, Complex A_lower,
                       Complex B_lower, double scale) {
  // The last term with the tail of the continued fraction estimated (de Hoog, Knight and Stokes):
  // d_n z becomes R = -h (1 - sqrt(1 + d_n z / h^2)), h = (1 + (d_(n-1) - d_n) z) / 2.
  const Complex one{1.0, 0.0};
  const Complex dnz = fraction.d(n) * at.z;
  const Complex h = 0.5 * (one + fraction.d(n - 1) * at.z - dnz);
  const Complex root = square_root(one + complex_divide(dnz, h * h));
  const Complex R = negate(h) * (one - root);
  const Complex A = A1 + R * A2;
  const Complex B = B1 + R * B2;

  const double value = at.amplification * real_ratio(A, B);
  const double lower = at.amplification * real_ratio(A_lower, B_lower);
  const double truncation = kTruncationSafety * std::fabs(value - lower);
  const double rounding =
      kRoundingUnits * kEpsilon * (at.amplification * fraction.magnitude + scale);
  const double noise = kConditionUnits * kEpsilon * (at.amplification * fraction.noise);
  const double error = truncation + 2.0 * fraction.tolerance * scale + rounding + noise;
  if (!std::isfinite(value) || !std::isfinite(error)) return {kNaN, kNaN, kNaN};
  // Truncation below the rounding cannot be told apart from it: more terms would not help.
  return {value, error, truncation <= rounding ? 0.0 : truncation};
}

}  // namespace

void advance_fraction(const FractionCoefficients& fraction, FractionState& state,
                      const SeriesTime& at, std::int32_t n) {
  if (state.done < 0) {
    state = {0, fraction.d(0), Complex{0.0, 0.0}, Complex{1.0, 0.0}, Complex{1.0, 0.0}};
  }
  for (std::int32_t k = state.done + 1; k < n; ++k) {
    const Complex tk = fraction.d(k) * at.z;
    const Complex A = state.A1 + tk * state.A2;
    const Complex B = state.B1 + tk * state.B2;
    state.A2 = state.A1, state.A1 = A;
    state.B2 = state.B1, state.B1 = B;
    state.done = k;
  }
}

InvertedValue fraction_estimate(const FractionCoefficients& fraction, const FractionState& state,
                                const SeriesTime& at, std::int32_t n, double scale) {
  return estimate(fraction, at, n, state.A1, state.A2, state.B1, state.B2, state.A2, state.B2,
                  scale);
}

InvertedValue fraction_value(const FractionCoefficients& fraction, const FractionState& state,
                             const SeriesTime& at, std::int32_t n, double scale) {
  return settle_fraction(fraction, at, fraction_estimate(fraction, state, at, n, scale), scale);
}

InvertedValue evaluate_fraction(const FractionCoefficients& fraction, FractionState& state,
                                const SeriesTime& at, std::int32_t n, double scale) {
  if (fraction.finite && !fraction.all_zero && !negligible_series(fraction, at, scale)) {
    advance_fraction(fraction, state, at, n);
  }
  return fraction_value(fraction, state, at, n, scale);
}

InvertedValue FourierPade::evaluate(const SeriesTime& at, std::int32_t n, double scale) const {
  return evaluate_converged(at, n, std::numeric_limits<double>::infinity(), scale);
}

InvertedValue FourierPade::evaluate_converged(const SeriesTime& at, std::int32_t first_n,
                                              double target, double scale) const {
  return evaluate_fraction_converged(coefficients(), at, first_n, target, scale);
}

InvertedValue evaluate_fraction_converged(const FractionCoefficients& fraction,
                                          const SeriesTime& at, std::int32_t first_n, double target,
                                          double scale) {
  if (!fraction.finite || !std::isfinite(scale)) return {kNaN, kNaN, kNaN};
  if (fraction.all_zero) return {0.0, 0.0, 0.0};
  if (negligible_series(fraction, at, scale)) {
    return {0.0, at.amplification * fraction.magnitude * fraction.count, 0.0};
  }

  // Forward recurrence A_k = A_(k-1) + d_k z A_(k-2), likewise B_k, with a look at the
  // tail-corrected approximant at every even n from first_n.
  const std::int32_t last_n = (fraction.count - 1) / 2 * 2;
  first_n = std::min(first_n, last_n);
  Complex A2{0.0, 0.0}, A1 = fraction.d(0);
  Complex B2{1.0, 0.0}, B1{1.0, 0.0};
  InvertedValue out{kNaN, kNaN, kNaN};
  for (std::int32_t k = 1; k <= last_n; ++k) {
    if (k % 2 == 0 && k >= first_n) {
      // A1 = A_(k-1), A2 = A_(k-2): the plain approximant k - 2 is A2 / B2.
      out = estimate(fraction, at, k, A1, A2, B1, B2, A2, B2, scale);
      if (out.truncation <= target || k == last_n) return out;
    }
    const Complex tk = fraction.d(k) * at.z;
    const Complex A = A1 + tk * A2;
    const Complex B = B1 + tk * B2;
    A2 = A1, A1 = A;
    B2 = B1, B1 = B;
  }
  return out;
}

}  // namespace tavo
