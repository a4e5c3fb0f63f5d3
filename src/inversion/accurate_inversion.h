// Laplace inversion to about ten significant digits, with an error estimate on every value.
//
// The method is the Fourier series of the classic inversion accelerated by the same continued
// fraction (quotient-difference coefficients), with up to 41 terms, an abscissa that makes the
// discretisation error negligible, and the tail of the continued fraction estimated rather than
// cut. The continued-fraction coefficients depend on the transform values only, so one table
// serves every time of a window: fit once, then evaluate each time at the cost of one short
// recurrence. Windows lie on a fixed ladder (t_last = 1.25^j), so that transforms evaluated for
// one window serve every series that falls into it. A table is built one value at a time, so a
// caller can stop adding terms once the estimate is small enough.
//
// The error estimate adds three terms: a hundred times the change between the last two
// approximants (truncation), the discretisation term of the Fourier series, and the rounding of
// the series' terms after amplification by exp(gamma t). It is meant as a bound, not an order
// of magnitude. It assumes what holds for concentrations: a function that does not oscillate
// many times between 0 and t (a sine over eight periods is beyond 41 terms, and the change
// between approximants then understates the error).
//
// Nothing here knows what the transform stands for.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <string>

#include "laplace/complex.h"

namespace tavo {

// The accurate inversion's constants, with their defaults.
struct AccurateInversionOptions {
  std::int32_t min_terms = 12;  // M of the first convergence check (2M + 1 values)
  std::int32_t max_terms = 20;  // largest M
  double tolerance = 1e-13;     // exp(-2 gamma T): discretisation error relative to |f|
  double target = 1e-11;        // stop adding terms once the truncation estimate is below this
                                // fraction of the scale

  // What is wrong with these options, or nothing when they can be used.
  std::optional<std::string> invalid_reason() const;
};

inline constexpr std::int32_t kMaxAccurateTerms = 25;

// The truncation estimate is the change between the last two approximants times this factor:
// the change overstates the error of the better approximant, but not always by enough. Both
// factors were calibrated against closed forms (Peclet 1 to 5000): estimates at or above the
// true error everywhere, their median some 70 times it.
inline constexpr double kTruncationSafety = 100.0;
// Rounding: the largest transform value carries a few units of rounding (more in the transform
// values themselves), amplified by exp(gamma t) / T.
inline constexpr double kRoundingUnits = 32.0;
// A transform value formed from the exponential of a sum of large terms (x r1 + p shift far
// downstream, with roots that carry the rounding of Wm) carries the rounding of those terms: its
// condition number, the size of the terms, times the value's size, is its noise, which adds
// kConditionUnits units of rounding per unit of noise, amplified by exp(gamma t) / T. Calibrated
// on columns up to 1e12 long against closed forms: estimates 5 to 200 times the error there.
inline constexpr double kConditionUnits = 1.0;

// A window serves the times t_last / kWindowRatio < t <= t_last with the half period
// kWindowHalfPeriod * t_last, so that T / t stays between 1.4 and 1.75, where the series
// converge best.
inline constexpr double kWindowRatio = 1.25;
inline constexpr double kWindowHalfPeriod = 1.4;

// Half period T and abscissa gamma of one series. A transform with singularities right of zero
// (a growing function) has its abscissa moved right by `shift`, the rightmost singularity: the
// series then inverts f(t) e^(-shift t), and the discretisation error keeps its relative size.
struct InversionWindow {
  double T = 0;
  double gamma = 0;
  double tolerance = 1e-13;  // exp(-2 (gamma - shift) T)
  double shift = 0;
};

// The window of the ladder that serves time t > 0 (finite), its abscissa moved by `shift` >= 0.
InversionWindow ladder_window(double t, const AccurateInversionOptions& options,
                              double shift = 0.0);

// The k-th Laplace variable of a window, gamma + i k pi / T.
inline Complex window_variable(const InversionWindow& w, std::int32_t k) {
  return {w.gamma, static_cast<double>(k) * (std::numbers::pi / w.T)};
}

// A value of the inverted function and its error estimate (both NaN when a transform value was
// not finite).
struct InvertedValue {
  double value = 0;
  double error = 0;
  double truncation = 0;  // the part of the error that more terms would reduce
};

// What the continued fraction needs of one time: z = e^(i pi t / T) and e^(gamma t) / T.
struct SeriesTime {
  double t = 0;
  Complex z;
  double amplification = 0;
};
SeriesTime series_time(const InversionWindow& window, double t);

// The continued fraction of one table, as its evaluation needs it: coefficient d_k is
// re[k * stride] + i im[k * stride] (tables side by side interleave their coefficients).
struct FractionCoefficients {
  const double* re = nullptr;
  const double* im = nullptr;
  std::size_t stride = 1;
  std::int32_t count = 0;    // coefficients d_0 .. d_(count - 1)
  double magnitude = 0;      // bound on the largest |a_k|
  bool finite = true;        // every transform value was finite
  bool all_zero = true;      // every transform value was zero
  double tolerance = 1e-13;  // the window's exp(-2 gamma T)
  double noise = 0;          // bound on the largest |a_k| times its condition number

  Complex d(std::int32_t k) const {
    const std::size_t at = static_cast<std::size_t>(k) * stride;
    return {re[at], im[at]};
  }
};

// The storage of quotient-difference tables side by side, one table per lane: row j of a
// quantity holds lane l at j * stride + l (a single table has stride 1).
struct TableRows {
  std::size_t stride = 1;
  std::int32_t k = 0;  // the index of the value being added
  double* value_re;    // the value being added
  double* value_im;
  double* previous_re;  // a_(k-1), a_0 / 2 after the first value
  double* previous_im;
  double* magnitude;  // bound on the largest |a_k|
  double* nonfinite;  // 1 once a value was not finite
  double* nonzero;    // 1 once a value was not zero
  double* V_re;       // newest diagonal of the table, row j
  double* V_im;
  double* d_re;  // continued-fraction coefficients, row k
  double* d_im;
};

// A series whose terms, amplified and added up, stay below this fraction of the scale is not
// worth summing: it is rounding noise (a response that vanishes where it is evaluated) or far
// below the error floor, and its table would only lose itself in underflow.
inline constexpr double kNegligibleSeries = 4.0 * std::numeric_limits<double>::epsilon();
inline bool negligible_series(const FractionCoefficients& fraction, const SeriesTime& at,
                              double scale) {
  return at.amplification * fraction.magnitude * fraction.count <= kNegligibleSeries * scale;
}

// The value a table's estimate stands for once the table itself is considered: NaN when a value
// was not finite, 0 when all were zero, 0 with the series' size as error when the series is
// negligible or its table broke down; otherwise the estimate.
inline InvertedValue settle_fraction(const FractionCoefficients& fraction, const SeriesTime& at,
                                     const InvertedValue& estimated, double scale) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // A scale beyond the double range (a function that grows out of it) has no value either.
  if (!fraction.finite || !std::isfinite(scale)) return {kNaN, kNaN, kNaN};
  if (fraction.all_zero) return {0.0, 0.0, 0.0};
  const double series_size = at.amplification * fraction.magnitude * fraction.count;
  if (negligible_series(fraction, at, scale)) return {0.0, series_size, 0.0};
  // Finite transform values whose table broke down (a quotient of two roundings overflowed, and
  // infinities met): the series' own size still bounds the function.
  if (std::isnan(estimated.value)) return {0.0, series_size, 0.0};
  return estimated;
}

// The function at time `at` from the first n + 1 coefficients, for the smallest even
// n >= first_n (up to count - 1) whose truncation estimate is at most `target`, in one pass of
// the recurrence (the last one when none is), with its error estimate; `scale` bounds |f| over
// all times (it sizes the discretisation and rounding terms).
InvertedValue evaluate_fraction_converged(const FractionCoefficients& fraction,
                                          const SeriesTime& at, std::int32_t first_n, double target,
                                          double scale);

// The quotient-difference table of one transform over one window, built one transform value at
// a time (a_k = F(p_k) in increasing k), and the continued fraction it defines.
class FourierPade {
 public:
  FourierPade() = default;
  explicit FourierPade(const InversionWindow& window) : window_(window) {}

  // Adds the next transform value F(p_k), k = count(), formed with condition number
  // `condition` (see kConditionUnits). At most 2 * kMaxAccurateTerms + 1.
  void push(Complex value, double condition = 0.0);

  std::int32_t count() const { return count_; }
  const InversionWindow& window() const { return window_; }
  FractionCoefficients coefficients() const;

  // The value from the first n + 1 coefficients (n even, 2 <= n < count()).
  InvertedValue evaluate(const SeriesTime& at, std::int32_t n, double scale) const;

  // evaluate_fraction_converged of this table.
  InvertedValue evaluate_converged(const SeriesTime& at, std::int32_t first_n, double target,
                                   double scale) const;

 private:
  using Row = std::array<double, 2 * kMaxAccurateTerms + 1>;
  TableRows rows();

  InversionWindow window_;
  std::int32_t count_ = 0;
  double noise_ = 0;  // bound on the largest |a_k| times its condition
  // The table of PadeLanes with one lane.
  double value_re_ = 0, value_im_ = 0, previous_re_ = 0, previous_im_ = 0;
  double magnitude_ = 0, nonfinite_ = 0, nonzero_ = 0;
  Row V_re_{}, V_im_{}, d_re_{}, d_im_{};
};

}  // namespace tavo
