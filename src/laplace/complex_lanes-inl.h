// Complex arithmetic in vector lanes, one independent value per lane, for Highway's per-target
// compilation (include after hwy/highway.h inside a file compiled by foreach_target.h). Each
// operation performs, lane by lane, exactly the operations of its scalar counterpart in
// laplace/complex.h, in the same order, so every lane gives the scalar bits. LaneOps is the
// arithmetic type of laplace/arithmetic.h for the kernels' lane instances.

// Per-target include guard, as Highway's own -inl headers have it.
#if defined(TAVO_LAPLACE_COMPLEX_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAVO_LAPLACE_COMPLEX_LANES_INL_H_
#undef TAVO_LAPLACE_COMPLEX_LANES_INL_H_
#else
#define TAVO_LAPLACE_COMPLEX_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>

#include "laplace/complex.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace lanes {

namespace hn = hwy::HWY_NAMESPACE;
using Tag = hn::ScalableTag<double>;
using Vec = hn::Vec<Tag>;
using Mask = hn::Mask<Tag>;

// A complex value per lane.
struct Lanes {
  Vec re;
  Vec im;
};

HWY_INLINE Lanes operator+(Lanes a, Lanes b) {
  return {hn::Add(a.re, b.re), hn::Add(a.im, b.im)};
}
HWY_INLINE Lanes operator-(Lanes a, Lanes b) {
  return {hn::Sub(a.re, b.re), hn::Sub(a.im, b.im)};
}
HWY_INLINE Lanes operator*(Lanes a, Lanes b) {
  return {hn::Sub(hn::Mul(a.re, b.re), hn::Mul(a.im, b.im)),
          hn::Add(hn::Mul(a.re, b.im), hn::Mul(a.im, b.re))};
}
// A real factor times a complex value.
HWY_INLINE Lanes operator*(Vec x, Lanes z) {
  return {hn::Mul(x, z.re), hn::Mul(x, z.im)};
}
HWY_INLINE Lanes negate(Lanes a) {
  return {hn::Neg(a.re), hn::Neg(a.im)};
}
HWY_INLINE Lanes select(Mask m, Lanes yes, Lanes no) {
  return {hn::IfThenElse(m, yes.re, no.re), hn::IfThenElse(m, yes.im, no.im)};
}
// The same real value in every lane, as a complex value with zero imaginary part.
HWY_INLINE Lanes real(double a) {
  const Tag d;
  return {hn::Set(d, a), hn::Zero(d)};
}

// complex_divide per lane. Smith's two branches differ only in which part of the divisor is
// divided by which, and in the order of two sums: with P the larger part (u when |u| > |v|) and
// Q the other, r = Q / P and den = P + Q r in both, and the operands of the numerators are
// swapped by selection. So the blend costs no extra division.
HWY_INLINE Lanes divide(Lanes a, Lanes b) {
  const Vec x = a.re, y = a.im, u = b.re, v = b.im;
  const Mask first = hn::Gt(hn::Abs(u), hn::Abs(v));
  const Vec P = hn::IfThenElse(first, u, v);
  const Vec Q = hn::IfThenElse(first, v, u);
  const Vec r = hn::Div(Q, P);
  const Vec den = hn::Add(P, hn::Mul(Q, r));
  const Vec xr = hn::Mul(x, r);
  const Vec yr = hn::Mul(y, r);
  // First branch: (x + y r) / den, (y - x r) / den; second: (x r + y) / den, (y r - x) / den.
  const Vec re = hn::Add(hn::IfThenElse(first, x, xr), hn::IfThenElse(first, yr, y));
  const Vec im = hn::Sub(hn::IfThenElse(first, y, yr), hn::IfThenElse(first, xr, x));
  return {hn::Div(re, den), hn::Div(im, den)};
}

// The kernels' arithmetic over vector lanes (laplace/arithmetic.h lists what it offers).
struct LaneOps {
  using Real = Vec;
  using Cplx = Lanes;
  using Mask = lanes::Mask;

  static Real set(double x) { return hn::Set(Tag(), x); }
  static Cplx real(double x) { return lanes::real(x); }
  static Cplx complex(Real re, Real im) { return {re, im}; }
  static Cplx divide(Cplx a, Cplx b) { return lanes::divide(a, b); }
  static Cplx negate(Cplx z) { return lanes::negate(z); }
  static Real neg(Real x) { return hn::Neg(x); }
  static Real abs(Real x) { return hn::Abs(x); }
  static Real sqrt(Real x) { return hn::Sqrt(x); }
  static Real copysign(Real magnitude, Real sign) { return hn::CopySign(magnitude, sign); }
  // std::max's choice lane by lane: `a` unless a < b.
  static Real max(Real a, Real b) { return hn::IfThenElse(hn::Lt(a, b), b, a); }

  static Mask lt(Real a, Real b) { return hn::Lt(a, b); }
  static Mask le(Real a, Real b) { return hn::Le(a, b); }
  static Mask gt(Real a, Real b) { return hn::Gt(a, b); }
  static Mask ge(Real a, Real b) { return hn::Ge(a, b); }
  static Mask eq(Real a, Real b) { return hn::Eq(a, b); }
  static Mask both(Mask a, Mask b) { return hn::And(a, b); }
  static Mask either(Mask a, Mask b) { return hn::Or(a, b); }
  static Mask is_not(Mask a) { return hn::Not(a); }
  static Mask is_finite(Real x) { return hn::IsFinite(x); }
  static bool all(Mask m) { return hn::AllTrue(Tag(), m); }

  static Real select(Mask m, Real yes, Real no) { return hn::IfThenElse(m, yes, no); }
  static Cplx select(Mask m, Cplx yes, Cplx no) { return lanes::select(m, yes, no); }

  static Real load_real(const double* row, std::size_t at) { return hn::LoadU(Tag(), row + at); }
  static void store_real(Real x, double* row, std::size_t at) { hn::StoreU(x, Tag(), row + at); }
  static Cplx load(const double* re, const double* im, std::size_t at) {
    return {load_real(re, at), load_real(im, at)};
  }
  static void store(Cplx z, double* re, double* im, std::size_t at) {
    store_real(z.re, re, at);
    store_real(z.im, im, at);
  }

  // f (a function of one Complex value) applied to the value of each lane, as the scalar code
  // applies it.
  template <class F>
  static Cplx per_lane(Cplx z, F&& f) {
    const Tag d;
    constexpr std::size_t kMost = HWY_MAX_BYTES / sizeof(double);
    alignas(HWY_MAX_BYTES) double re[kMost], im[kMost];
    hn::Store(z.re, d, re);
    hn::Store(z.im, d, im);
    for (std::size_t l = 0; l < hn::Lanes(d); ++l) {
      const Complex v = f(Complex{re[l], im[l]});
      re[l] = v.re;
      im[l] = v.im;
    }
    return {hn::Load(d, re), hn::Load(d, im)};
  }
};

}  // namespace lanes
}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
