// Laplace inversion to about ten significant digits, with an error estimate on every value.
//
// The method is the Fourier series of the classic inversion accelerated by the same continued
// fraction (quotient-difference coefficients), with up to 41 terms, an abscissa that makes the
// discretisation error negligible, and the tail of the continued fraction estimated rather than
// cut. The continued-fraction coefficients depend on the transform values only, so one table
// serves every time of a window t_last / kWindowRatio <= t <= t_last: fit once, then evaluate
// each time at the cost of one short recurrence. The table is built progressively, so a caller
// can stop adding terms once the estimate is small enough.
//
// The error estimate adds three terms: ten times the change between the last two approximants
// (truncation), the discretisation term of the Fourier series, and the rounding of the series'
// terms after amplification by exp(gamma t). It is meant as a bound, not an order of magnitude.
//
// Nothing here knows what the transform stands for.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

#include "laplace/complex.h"

namespace tavo {

// The accurate inversion's constants, with their defaults.
struct AccurateInversionOptions {
  std::int32_t min_terms = 10;      // M of the first convergence check (2M + 1 values)
  std::int32_t max_terms = 20;      // largest M; the arrays hold 2 * 20 + 1 values
  double half_period_factor = 1.5;  // T = factor * t (one time) or 1.2 * t_last (a window)
  double tolerance = 1e-15;         // exp(-2 gamma T): discretisation error relative to |f|
  double target = 1e-12;            // stop adding terms below this error relative to the scale

  // Empty when the options can be used; otherwise says what is wrong.
  const char* invalid() const;
};

inline constexpr std::int32_t kMaxAccurateTerms = 20;

// A window of times covered by one table: t_last / kWindowRatio <= t <= t_last, with the half
// period kWindowHalfPeriod * t_last (so T / t stays between 1.2 and 1.5).
inline constexpr double kWindowRatio = 1.25;
inline constexpr double kWindowHalfPeriod = 1.2;

// Half period T and abscissa gamma of one series.
struct InversionWindow {
  double T = 0;
  double gamma = 0;
  double tolerance = 0;  // exp(-2 gamma T)
};

// The window for one time t > 0, and the window whose last time is t_last.
InversionWindow single_time_window(double t, const AccurateInversionOptions& options);
InversionWindow time_window(double t_last, const AccurateInversionOptions& options);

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

// The quotient-difference table of one transform over one window, built one transform value at
// a time (a_k = F(p_k) in increasing k), and the continued fraction it defines.
class FourierPade {
 public:
  explicit FourierPade(const InversionWindow& window) : window_(window) {}

  // Adds the next transform value F(p_k), k = count(). At most 2 * kMaxAccurateTerms + 1.
  void push(Complex value);

  std::int32_t count() const { return count_; }
  const InversionWindow& window() const { return window_; }

  // The function at time t from the first n + 1 coefficients (n even, 2 <= n < count()), with
  // its error estimate; `scale` bounds |f| over all times (it sizes the discretisation term).
  InvertedValue evaluate(double t, std::int32_t n, double scale) const;

 private:
  InversionWindow window_;
  std::int32_t count_ = 0;
  bool finite_ = true;
  bool all_zero_ = true;
  double magnitude_ = 0;                                // largest |a_k|
  Complex previous_{};                                  // a_(k-1)
  std::array<Complex, 2 * kMaxAccurateTerms + 1> V_{};  // newest diagonal of the table
  std::array<Complex, 2 * kMaxAccurateTerms + 1> d_{};  // continued-fraction coefficients
};

// Inverts several transforms that share their Laplace variables at one time t > 0: adds terms in
// pairs from options.min_terms up to options.max_terms until every estimate is below
// options.target * scale. `transforms(k, p, values)` writes the N transform values at p_k.
template <std::size_t N, class Transforms>
std::array<InvertedValue, N> invert_at_time(double t, double scale,
                                            const AccurateInversionOptions& options,
                                            Transforms&& transforms) {
  const InversionWindow window = single_time_window(t, options);
  std::array<FourierPade, N> tables = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FourierPade, N>{((void)I, FourierPade(window))...};
  }
  (std::make_index_sequence<N>());
  std::array<Complex, N> values{};
  std::array<InvertedValue, N> out{};
  const std::int32_t first = 2 * options.min_terms;
  const std::int32_t last = 2 * options.max_terms;
  for (std::int32_t k = 0; k <= last; ++k) {
    transforms(k, window_variable(window, k), values);
    for (std::size_t i = 0; i < N; ++i) tables[i].push(values[i]);
    if (k < first || k % 2 != 0) continue;
    bool converged = true;
    for (std::size_t i = 0; i < N; ++i) {
      out[i] = tables[i].evaluate(t, k, scale);
      if (!(out[i].truncation <= options.target * scale)) converged = false;
    }
    if (converged) break;
  }
  return out;
}

}  // namespace tavo
