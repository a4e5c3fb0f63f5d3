// The inversions' series, each written once over an arithmetic type (laplace/arithmetic.h):
// instantiated with ScalarOps for one series at a time and with LaneOps for one series per
// vector lane, so that every lane gives the bits of the one-at-a-time series. Compiled once per
// instruction set by Highway (include after hwy/highway.h; a file not compiled by
// foreach_target.h gets the build's baseline namespace, where its ScalarOps instances live).
//
// - classic_series: the quotient-difference table and continued fraction of the classic
//   inversion over 2M + 1 transform values.
// - push_table_value: one transform value added to the accurate inversion's table.
// - advance_fraction_kernel, estimate_fraction_kernel: the accurate continued fraction's
//   forward recurrence, and its tail-corrected value with the error estimate.

// Per-target include guard, as Highway's own -inl headers have it.
#if defined(TAVO_INVERSION_SERIES_KERNELS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAVO_INVERSION_SERIES_KERNELS_INL_H_
#undef TAVO_INVERSION_SERIES_KERNELS_INL_H_
#else
#define TAVO_INVERSION_SERIES_KERNELS_INL_H_
#endif

#include <hwy/highway.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "inversion/accurate_inversion.h"
#include "inversion/laplace_inversion.h"
#include "laplace/arithmetic.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace series {

// Both parts of w below kInversionNearZero.
template <class A>
HWY_INLINE typename A::Mask near_zero(typename A::Cplx w) {
  const typename A::Real bound = A::set(kInversionNearZero);
  return A::both(A::lt(A::abs(w.re), bound), A::lt(A::abs(w.im), bound));
}

// A near-zero divisor is replaced by a small one of fixed size rather than being divided by.
template <class A>
HWY_INLINE typename A::Cplx guard(typename A::Cplx w) {
  const typename A::Real bound = A::set(kInversionNearZero);
  return A::select(near_zero<A>(w), A::complex(bound, bound), w);
}

// The forward recurrence of a continued fraction with coefficients d(k) at z,
// A_k = A_(k-1) + d_k z A_(k-2), likewise B_k, carried from index `from` (0: not started) to
// n - 1: afterwards A1, B1 are index n - 1 and A2, B2 the one before.
template <class A, class Coefficient>
HWY_INLINE void advance_fraction_kernel(const Coefficient& d, typename A::Cplx z, std::int32_t from,
                                        std::int32_t n, typename A::Cplx& A1, typename A::Cplx& A2,
                                        typename A::Cplx& B1, typename A::Cplx& B2) {
  using Cplx = typename A::Cplx;
  std::int32_t k = from;
  if (from == 0) {
    A1 = d(0);
    A2 = A::real(0.0);
    B1 = A::real(1.0);
    B2 = B1;
    k = 1;
  }
  for (; k < n; ++k) {
    const Cplx tk = d(k) * z;
    const Cplx An = A1 + tk * A2;
    const Cplx Bn = B1 + tk * B2;
    A2 = A1;
    A1 = An;
    B2 = B1;
    B1 = Bn;
  }
}

// The classic inversion's series over the values value(k), k = 0 .. 2M, each asked for exactly
// once and in increasing k (1 <= M <= kMaxInversionTerms): the quotient-difference table and
// the continued fraction at z = e^(i W t), times `scale`. kTerms is M when the compiler may know
// it, else 0. All working storage is in this frame.
template <class A, std::int32_t kTerms, class Values>
HWY_INLINE typename A::Real classic_series(typename A::Cplx z, typename A::Real scale,
                                           std::int32_t terms, Values&& value) {
  using Cplx = typename A::Cplx;
  const std::int32_t M = kTerms > 0 ? kTerms : terms;
  const Cplx zero = A::real(0.0);
  // V is the newest diagonal of the quotient-difference table (even entries e-values, odd
  // entries q-values), d the continued-fraction coefficients.
  std::array<Cplx, 2 * kMaxInversionTerms + 1> V;
  std::array<Cplx, 2 * kMaxInversionTerms + 1> d;
  V.fill(zero);

  const Cplx a0 = A::divide(value(std::int32_t{0}), A::real(2.0));
  const Cplx a1 = value(std::int32_t{1});
  d[0] = a0;
  V[1] = A::divide(a1, guard<A>(a0));
  d[1] = A::negate(V[1]);
  Cplx a_prev = a1;

  for (std::int32_t k = 2; k <= 2 * M; ++k) {
    Cplx s1 = V[1];
    Cplx s2 = V[0];
    Cplx s3 = zero;
    const Cplx ak = value(k);
    V[0] = zero;
    V[1] = A::divide(ak, guard<A>(a_prev));
    a_prev = ak;
    for (std::int32_t j = 2; j <= k; ++j) {
      const auto J = static_cast<std::size_t>(j);
      s3 = s2;
      s2 = s1;
      s1 = V[J];  // the previous diagonal's entry, about to be overwritten
      if (j % 2 == 0) {
        V[J] = V[J - 1] - s2 + s3;
      } else {
        // The guarded divisor also moves on as s3, the added term of the next e-step.
        s2 = guard<A>(s2);
        V[J] = A::divide(V[J - 1], s2) * s3;
      }
    }
    d[static_cast<std::size_t>(k)] = A::negate(V[static_cast<std::size_t>(k)]);
  }

  // The continued fraction's value A_2M / B_2M.
  Cplx A1, A2, B1, B2;
  advance_fraction_kernel<A>([&](std::int32_t n) { return d[static_cast<std::size_t>(n)]; }, z, 0,
                             2 * M + 1, A1, A2, B1, B2);
  const Cplx An = A::select(near_zero<A>(A1), zero, A1);
  return scale * A::select(near_zero<A>(B1), A::set(0.0), A::divide(An, B1).re);
}

// An exact zero becomes `floor`: a degenerate table's divisor.
template <class A>
HWY_INLINE typename A::Cplx nonzero(typename A::Cplx w, typename A::Real floor) {
  const typename A::Real zero = A::set(0.0);
  return A::select(A::both(A::eq(w.re, zero), A::eq(w.im, zero)), A::complex(floor, zero), w);
}

// Adds the value rows.value of each table at `base` (one, or one vector of lanes) as its
// transform value a_k, k = rows.k: what the evaluation needs to know of all values (whether any
// was not finite or not zero, a bound on the largest), then the progressive rhombus rules and
// the continued-fraction coefficient d_k.
template <class A>
HWY_INLINE void push_table_value(const TableRows& rows, std::size_t base) {
  using Real = typename A::Real;
  using Cplx = typename A::Cplx;
  const Real zero = A::set(0.0);
  const std::size_t stride = rows.stride;
  const auto row = [&](std::int32_t j) { return static_cast<std::size_t>(j) * stride + base; };
  const std::int32_t k = rows.k;
  const Cplx value = A::load(rows.value_re, rows.value_im, base);
  // A NaN value leaves the bound unchanged, and makes the whole table NaN anyway.
  const Real one = A::set(1.0);
  const auto finite = A::both(A::is_finite(value.re), A::is_finite(value.im));
  A::store_real(A::select(finite, A::load_real(rows.nonfinite, base), one), rows.nonfinite, base);
  const auto zero_value = A::both(A::eq(value.re, zero), A::eq(value.im, zero));
  A::store_real(A::select(zero_value, A::load_real(rows.nonzero, base), one), rows.nonzero, base);
  const Real largest =
      A::max(A::load_real(rows.magnitude, base), A::abs(value.re) + A::abs(value.im));
  A::store_real(largest, rows.magnitude, base);
  if (k == 0) {
    const Cplx d0 = A::set(0.5) * value;
    A::store(d0, rows.d_re, rows.d_im, row(0));
    A::store(d0, rows.previous_re, rows.previous_im, base);
    return;
  }
  const Cplx previous = A::load(rows.previous_re, rows.previous_im, base);
  // A transform value of exactly zero among nonzero ones (rounding noise around a vanishing
  // response) divides as a value at the rounding level of the largest, keeping the table finite.
  const Real smallest = A::set(std::numeric_limits<double>::min());
  const Real floor = A::max(A::set(std::numeric_limits<double>::epsilon()) * largest, smallest);
  const Cplx first = A::divide(value, nonzero<A>(previous, floor));
  A::store(value, rows.previous_re, rows.previous_im, base);
  if (k == 1) {
    A::store(first, rows.V_re, rows.V_im, row(1));
    A::store(A::negate(first), rows.d_re, rows.d_im, row(1));
    return;
  }
  // Progressive rhombus rules: V holds the newest diagonal, even entries e-values and odd entries
  // q-values, overwritten in place; s2 and s3 hold the previous diagonal's V(j-1) and V(j-2).
  Cplx s1 = A::load(rows.V_re, rows.V_im, row(1));
  Cplx s2 = A::load(rows.V_re, rows.V_im, row(0));
  Cplx s3 = A::real(0.0);
  A::store(A::real(0.0), rows.V_re, rows.V_im, row(0));
  A::store(first, rows.V_re, rows.V_im, row(1));
  Cplx below = first;  // V(j - 1) of the new diagonal
  for (std::int32_t j = 2; j <= k; ++j) {
    s3 = s2;
    Cplx v;
    if (j % 2 == 0) {
      s2 = s1;
      s1 = A::load(rows.V_re, rows.V_im, row(j));
      v = below - s2 + s3;
    } else {
      s2 = nonzero<A>(s1, smallest);
      s1 = A::load(rows.V_re, rows.V_im, row(j));
      v = A::divide(below, s2) * s3;
    }
    A::store(v, rows.V_re, rows.V_im, row(j));
    below = v;
  }
  A::store(A::negate(below), rows.d_re, rows.d_im, row(k));
}

// Principal square root.
template <class A>
HWY_INLINE typename A::Cplx square_root(typename A::Cplx z) {
  using Real = typename A::Real;
  const Real zero = A::set(0.0);
  const auto is_zero = A::both(A::eq(z.re, zero), A::eq(z.im, zero));
  Real m = A::sqrt(z.re * z.re + z.im * z.im);
  const auto usable = A::both(A::gt(m, zero), A::is_finite(m));
  // The modulus overflowed or underflowed: hypot takes the long way.
  if (!A::all(A::either(usable, is_zero))) {
    const Real careful = A::per_lane(z, [](Complex v) {
                           return Complex{std::hypot(v.re, v.im), 0.0};
                         }).re;
    m = A::select(usable, m, careful);
  }
  const Real w = A::sqrt(A::set(0.5) * (A::abs(z.re) + m));
  const Real two_w = A::set(2.0) * w;
  const auto right = A::ge(z.re, zero);
  const typename A::Cplx root = A::complex(A::select(right, w, A::abs(z.im) / two_w),
                                           A::select(right, z.im / two_w, A::copysign(w, z.im)));
  return A::select(is_zero, A::real(0.0), root);
}

// Real part of a / b, NaN where b vanishes.
template <class A>
HWY_INLINE typename A::Real real_ratio(typename A::Cplx a, typename A::Cplx b) {
  const typename A::Real zero = A::set(0.0);
  return A::select(A::both(A::eq(b.re, zero), A::eq(b.im, zero)),
                   A::set(std::numeric_limits<double>::quiet_NaN()), A::divide(a, b).re);
}

template <class A>
struct Estimate {
  typename A::Real value, error, truncation;
};

// What the estimate of one fraction at one time reads besides its coefficients.
template <class A>
struct EstimateInputs {
  typename A::Cplx z;               // e^(i pi t / T)
  typename A::Real amplification;   // e^(gamma t) / T
  typename A::Real magnitude;       // the table's bound on the largest |a_k|
  typename A::Real noise;           // and on |a_k| times its condition number
  typename A::Real tolerance;       // the window's exp(-2 gamma T)
  typename A::Real scale;           // a bound on the function
  typename A::Cplx A1, A2, B1, B2;  // the recurrence at n - 1 and n - 2
};

// The approximant n with the tail of the continued fraction estimated (de Hoog, Knight and
// Stokes), and its error estimate against the plain approximant n - 2 (A2 / B2): truncation,
// discretisation and rounding (accurate_inversion.h). NaN where the value or the estimate is
// not finite.
template <class A, class Coefficient>
HWY_INLINE Estimate<A> estimate_fraction_kernel(const Coefficient& d, const EstimateInputs<A>& in,
                                                std::int32_t n) {
  using Real = typename A::Real;
  using Cplx = typename A::Cplx;
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  // The last term d_n z becomes R = -h (1 - sqrt(1 + d_n z / h^2)),
  // h = (1 + (d_(n-1) - d_n) z) / 2.
  const Cplx one = A::real(1.0);
  const Cplx dnz = d(n) * in.z;
  const Cplx h = A::set(0.5) * (one + d(n - 1) * in.z - dnz);
  const Cplx root = square_root<A>(one + A::divide(dnz, h * h));
  const Cplx R = A::negate(h) * (one - root);
  const Cplx An = in.A1 + R * in.A2;
  const Cplx Bn = in.B1 + R * in.B2;

  const Real value = in.amplification * real_ratio<A>(An, Bn);
  const Real lower = in.amplification * real_ratio<A>(in.A2, in.B2);
  const Real truncation = A::set(kTruncationSafety) * A::abs(value - lower);
  const Real rounding =
      A::set(kRoundingUnits * kEpsilon) * (in.amplification * in.magnitude + in.scale);
  const Real noise = A::set(kConditionUnits * kEpsilon) * (in.amplification * in.noise);
  const Real error = truncation + A::set(2.0) * in.tolerance * in.scale + rounding + noise;
  const auto finite = A::both(A::is_finite(value), A::is_finite(error));
  const Real nan = A::set(std::numeric_limits<double>::quiet_NaN());
  // Truncation below the rounding cannot be told apart from it: more terms would not help.
  return {A::select(finite, value, nan), A::select(finite, error, nan),
          A::select(finite, A::select(A::le(truncation, rounding), A::set(0.0), truncation), nan)};
}

}  // namespace series
}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
