#include "inversion/accurate_inversion.h"

#include <algorithm>
#include <limits>

namespace tavo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// The truncation estimate is the change between the last two approximants times this factor:
// the change overstates the error of the better approximant, but not always by enough. Both
// factors were calibrated against closed forms (Peclet 1 to 5000): estimates at or above the
// true error everywhere, their median some 70 times it.
constexpr double kTruncationSafety = 100.0;
// Rounding: the largest transform value carries a few units of rounding (more in the transform
// values themselves), amplified by exp(gamma t) / T.
constexpr double kRoundingUnits = 32.0;
// A series whose terms, amplified and added up, stay below this fraction of the scale is not
// worth summing: it is rounding noise (a response that vanishes where it is evaluated) or far
// below the error floor, and its table would only lose itself in underflow.
constexpr double kNegligible = 4.0 * kEpsilon;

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

// A divisor of exactly zero (a degenerate table) is replaced by `floor`, by default the smallest
// normal number.
Complex nonzero(Complex w, double floor = std::numeric_limits<double>::min()) {
  if (w.re == 0.0 && w.im == 0.0) return {floor, 0.0};
  return w;
}

Complex negate(Complex z) {
  return {-z.re, -z.im};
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
  return divide(A, B).re;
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

InversionWindow ladder_window(double t, const AccurateInversionOptions& options) {
  double j = std::ceil(std::log(t) / std::log(kWindowRatio));
  double last = std::pow(kWindowRatio, j);
  if (last < t) last = std::pow(kWindowRatio, ++j);
  if (last / kWindowRatio >= t) last = std::pow(kWindowRatio, --j);
  InversionWindow w;
  w.T = kWindowHalfPeriod * last;
  w.gamma = -std::log(options.tolerance) / (2.0 * w.T);
  w.tolerance = options.tolerance;
  return w;
}

SeriesTime series_time(const InversionWindow& window, double t) {
  const double angle = std::numbers::pi * t / window.T;
  return {t, Complex{std::cos(angle), std::sin(angle)}, std::exp(window.gamma * t) / window.T};
}

void FourierPade::push_value(Complex value) {
  if (!std::isfinite(value.re) || !std::isfinite(value.im)) finite_ = false;
  if (value.re != 0.0 || value.im != 0.0) all_zero_ = false;
  magnitude_ = std::max(magnitude_, std::fabs(value.re) + std::fabs(value.im));
  const std::int32_t k = count_;
  if (k == 0) {
    d_[0] = 0.5 * value;
    previous_ = d_[0];
    return;
  }
  // A transform value of exactly zero among nonzero ones (rounding noise around a vanishing
  // response) divides as a value at the rounding level of the largest, keeping the table finite.
  const double floor = std::max(kEpsilon * magnitude_, std::numeric_limits<double>::min());
  if (k == 1) {
    V_[1] = divide(value, nonzero(previous_, floor));
    d_[1] = negate(V_[1]);
    previous_ = value;
    return;
  }
  // Start of the rhombus rules for this value; s2 and s3 hold the previous diagonal's V(j-1)
  // and V(j-2) as the diagonal is overwritten in place.
  s1_ = V_[1];
  s2_ = V_[0];
  V_[0] = Complex{0.0, 0.0};
  V_[1] = divide(value, nonzero(previous_, floor));
  previous_ = value;
}

void FourierPade::push(Complex value) {
  FourierPade* self = this;
  push_together(std::span<FourierPade* const>(&self, 1), std::span<const Complex>(&value, 1));
}

void FourierPade::push_together(std::span<FourierPade* const> tables,
                                std::span<const Complex> values) {
  if (tables.empty()) return;
  const std::int32_t k = tables[0]->count_;
  for (std::size_t i = 0; i < tables.size(); ++i) tables[i]->push_value(values[i]);
  // Progressive rhombus rules: V holds the newest diagonal, even entries e-values and odd entries
  // q-values. Each step j of one table depends on its step j - 1, so the tables take turns.
  for (std::int32_t j = 2; j <= k; ++j) {
    const auto J = static_cast<std::size_t>(j);
    if (j % 2 == 0) {
      for (FourierPade* t : tables) {
        t->s3_ = t->s2_;
        t->s2_ = t->s1_;
        t->s1_ = t->V_[J];
        t->V_[J] = t->V_[J - 1] - t->s2_ + t->s3_;
      }
    } else {
      for (FourierPade* t : tables) {
        t->s3_ = t->s2_;
        t->s2_ = nonzero(t->s1_);
        t->s1_ = t->V_[J];
        t->V_[J] = divide(t->V_[J - 1], t->s2_) * t->s3_;
      }
    }
  }
  for (FourierPade* t : tables) {
    if (k >= 2) t->d_[static_cast<std::size_t>(k)] = negate(t->V_[static_cast<std::size_t>(k)]);
    ++t->count_;
  }
}

InvertedValue FourierPade::estimate(const SeriesTime& at, std::int32_t n, Complex A1, Complex A2,
                                    Complex B1, Complex B2, Complex A_lower, Complex B_lower,
                                    double scale) const {
  // The last term with the tail of the continued fraction estimated (de Hoog, Knight and Stokes):
  // d_n z becomes R = -h (1 - sqrt(1 + d_n z / h^2)), h = (1 + (d_(n-1) - d_n) z) / 2.
  const Complex one{1.0, 0.0};
  const Complex dnz = d_[static_cast<std::size_t>(n)] * at.z;
  const Complex h = 0.5 * (one + d_[static_cast<std::size_t>(n - 1)] * at.z - dnz);
  const Complex root = square_root(one + divide(dnz, h * h));
  const Complex R = negate(h) * (one - root);
  const Complex A = A1 + R * A2;
  const Complex B = B1 + R * B2;

  const double value = at.amplification * real_ratio(A, B);
  const double lower = at.amplification * real_ratio(A_lower, B_lower);
  const double truncation = kTruncationSafety * std::fabs(value - lower);
  const double rounding = kRoundingUnits * kEpsilon * (at.amplification * magnitude_ + scale);
  const double error = truncation + 2.0 * window_.tolerance * scale + rounding;
  if (!std::isfinite(value) || !std::isfinite(error)) return {kNaN, kNaN, kNaN};
  // Truncation below the rounding cannot be told apart from it: more terms would not help.
  return {value, error, truncation <= rounding ? 0.0 : truncation};
}

InvertedValue FourierPade::evaluate_from(FractionState& state, const SeriesTime& at, std::int32_t n,
                                         double scale) const {
  if (!finite_) return {kNaN, kNaN, kNaN};
  if (all_zero_) return {0.0, 0.0, 0.0};
  const double series_size = at.amplification * magnitude_ * count_;
  if (series_size <= kNegligible * scale) return {0.0, series_size, 0.0};
  if (state.done < 0) {
    state = {0, d_[0], Complex{0.0, 0.0}, Complex{1.0, 0.0}, Complex{1.0, 0.0}};
  }
  for (std::int32_t k = state.done + 1; k < n; ++k) {
    const Complex tk = d_[static_cast<std::size_t>(k)] * at.z;
    const Complex A = state.A1 + tk * state.A2;
    const Complex B = state.B1 + tk * state.B2;
    state.A2 = state.A1, state.A1 = A;
    state.B2 = state.B1, state.B1 = B;
    state.done = k;
  }
  return estimate(at, n, state.A1, state.A2, state.B1, state.B2, state.A2, state.B2, scale);
}

InvertedValue FourierPade::evaluate(const SeriesTime& at, std::int32_t n, double scale) const {
  return evaluate_converged(at, n, std::numeric_limits<double>::infinity(), scale);
}

InvertedValue FourierPade::evaluate_converged(const SeriesTime& at, std::int32_t first_n,
                                              double target, double scale) const {
  if (!finite_) return {kNaN, kNaN, kNaN};
  if (all_zero_) return {0.0, 0.0, 0.0};
  // The series' terms are all far below anything that matters: so is the function, whose
  // value the continued fraction would only lose in underflow.
  const double series_size = at.amplification * magnitude_ * count_;
  if (series_size <= kNegligible * scale) return {0.0, series_size, 0.0};

  // Forward recurrence A_k = A_(k-1) + d_k z A_(k-2), likewise B_k, with a look at the
  // tail-corrected approximant at every even n from first_n.
  const std::int32_t last_n = (count_ - 1) / 2 * 2;
  first_n = std::min(first_n, last_n);
  Complex A2{0.0, 0.0}, A1 = d_[0];
  Complex B2{1.0, 0.0}, B1{1.0, 0.0};
  InvertedValue out{kNaN, kNaN, kNaN};
  for (std::int32_t k = 1; k <= last_n; ++k) {
    if (k % 2 == 0 && k >= first_n) {
      // A1 = A_(k-1), A2 = A_(k-2): the plain approximant k - 2 is A2 / B2.
      out = estimate(at, k, A1, A2, B1, B2, A2, B2, scale);
      if (out.truncation <= target || k == last_n) return out;
    }
    const Complex tk = d_[static_cast<std::size_t>(k)] * at.z;
    const Complex A = A1 + tk * A2;
    const Complex B = B1 + tk * B2;
    A2 = A1, A1 = A;
    B2 = B1, B1 = B;
  }
  return out;
}

}  // namespace tavo
