// The scalar instances of the accurate inversion's kernels (series_kernels-inl.h), in the
// build's baseline namespace.
#include "inversion/accurate_inversion.h"

#include <hwy/highway.h>

#include <algorithm>
#include <limits>

#include "inversion/series_kernels-inl.h"

namespace tavo {

namespace {

namespace series = HWY_NAMESPACE::series;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::optional<std::string> AccurateInversionOptions::invalid_reason() const {
  // The upper limit keeps 2 * max_terms + 1 values within the table rows, which hold 2 *
  // kMaxAccurateTerms + 1.
  if (min_terms < 1 || max_terms > kMaxAccurateTerms || min_terms > max_terms) {
    return "the accurate inversion's term counts must satisfy 1 <= min_terms <= max_terms <= " +
           std::to_string(kMaxAccurateTerms) + ", not " + std::to_string(min_terms) + " and " +
           std::to_string(max_terms);
  }
  if (!(tolerance > 0 && tolerance < 1))
    return "the accurate inversion's tolerance must lie in (0, 1)";
  if (!(target > 0)) return "the accurate inversion's target must be positive";
  return std::nullopt;
}

InversionWindow ladder_window(double t, const AccurateInversionOptions& options, double shift) {
  // For t = 10: log(10) / log(1.25) is 10.32, so j = 11 and last = 1.25^11, about 11.64, with
  // 11.64 / 1.25, about 9.31, below t. The two corrections catch log and pow rounding at exact
  // rungs, so that t_last / 1.25 < t <= t_last.
  double j = std::ceil(std::log(t) / std::log(kWindowRatio));
  double last = std::pow(kWindowRatio, j);
  if (last < t) last = std::pow(kWindowRatio, ++j);
  if (last / kWindowRatio >= t) last = std::pow(kWindowRatio, --j);
  InversionWindow w;
  w.T = kWindowHalfPeriod * last;
  // This makes exp(-2 gamma T) equal the tolerance: T = 16.3 and 1e-13 give gamma about 0.918; the
  // shift is added after, so the error relative to f(t) e^(-shift t) keeps that size.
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

TableRows FourierPade::rows() {
  // One lane, k = count_, every pointer into this object, so the kernel updates the table members
  // in place.
  return {1,           count_,      &value_re_, &value_im_,   &previous_re_, &previous_im_,
          &magnitude_, &nonfinite_, &nonzero_,  V_re_.data(), V_im_.data(),  d_re_.data(),
          d_im_.data()};
}

void FourierPade::push(Complex value, double condition) {
  // |re| + |im| bounds |a_k| from above, so noise_ bounds |a_k| times its condition.
  noise_ = std::max(noise_, (std::fabs(value.re) + std::fabs(value.im)) * condition);
  value_re_ = value.re;
  value_im_ = value.im;
  // The value must be in value_re_ and value_im_ before the kernel runs, and count_ rises after
  // it, as rows() passes count_ as k.
  series::push_table_value<ScalarOps>(rows(), 0);
  ++count_;
}

FractionCoefficients FourierPade::coefficients() const {
  return {d_re_.data(),  d_im_.data(),      1,     count_, magnitude_, nonfinite_ == 0,
          nonzero_ == 0, window_.tolerance, noise_};
}

InvertedValue FourierPade::evaluate(const SeriesTime& at, std::int32_t n, double scale) const {
  // An infinite target is met by any truncation but NaN, so the loop stops at n itself.
  return evaluate_converged(at, n, std::numeric_limits<double>::infinity(), scale);
}

InvertedValue FourierPade::evaluate_converged(const SeriesTime& at, std::int32_t first_n,
                                              double target, double scale) const {
  return evaluate_fraction_converged(coefficients(), at, first_n, target, scale);
}

InvertedValue evaluate_fraction_converged(const FractionCoefficients& fraction,
                                          const SeriesTime& at, std::int32_t first_n, double target,
                                          double scale) {
  const InvertedValue nothing{kNaN, kNaN, kNaN};
  if (!fraction.finite || fraction.all_zero || !std::isfinite(scale) ||
      negligible_series(fraction, at, scale)) {
    return settle_fraction(fraction, at, nothing, scale);
  }
  // The forward recurrence with a look at the tail-corrected approximant at every even n from
  // first_n.
  const std::int32_t last_n = (fraction.count - 1) / 2 * 2;
  first_n = std::min(first_n, last_n);
  const auto d = [&](std::int32_t k) { return fraction.d(k); };
  series::EstimateInputs<ScalarOps> in{at.z,
                                       at.amplification,
                                       fraction.magnitude,
                                       fraction.noise,
                                       fraction.tolerance,
                                       scale,
                                       {},
                                       {},
                                       {},
                                       {}};
  InvertedValue out = nothing;
  std::int32_t done = 0;
  // first_n rounds up to even, at least 2; A1, A2, B1, B2 carry the recurrence from `done`, so
  // each step adds only the coefficients since the last n.
  for (std::int32_t n = std::max<std::int32_t>(2, first_n % 2 == 0 ? first_n : first_n + 1);
       n <= last_n; n += 2) {
    series::advance_fraction_kernel<ScalarOps>(d, at.z, done, n, in.A1, in.A2, in.B1, in.B2);
    done = n;
    const series::Estimate<ScalarOps> e = series::estimate_fraction_kernel<ScalarOps>(d, in, n);
    out = settle_fraction(fraction, at, {e.value, e.error, e.truncation}, scale);
    // Otherwise out is the last n's value; with fewer than three coefficients the loop never runs
    // and out stays NaN.
    if (out.truncation <= target) break;
  }
  return out;
}

}  // namespace tavo
