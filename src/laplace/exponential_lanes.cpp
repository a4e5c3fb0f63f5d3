// Compiled once per instruction set by Highway (this file includes itself through
// foreach_target.h); the widest kernel the processor supports is called.
#include "laplace/exponential_lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// Vector paths for AVX2 and AVX-512, and the build's own baseline. Unlike the other lane kernels,
// the AVX2 path has its fused multiply-add (lane_arithmetic_available asks for it); the compiler
// still contracts nothing (-ffp-contract=off), so the functions below fuse only where they say so.
#define HWY_TARGETS (HWY_AVX3 | HWY_AVX2 | HWY_STATIC_TARGET)
#define HWY_DISABLE_F16C
#define HWY_DISABLE_PCLMUL_AES

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "laplace/exponential_lanes.cpp"
// clang-format off
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The exponential, sine and cosine below are the classic vector forms (a range reduction in
// extended precision by parts of ln 2 or pi, a polynomial by Estrin's scheme), operation for
// operation those of Highway's Exp, Sin and Cos on AVX-512, whose bits the accurate values have.
// They are written with fused multiply-adds: AVX-512 and AVX2 fuse in their registers; the
// baseline, compiled without fused multiply-adds, forms each lane's with std::fma, the same
// correctly rounded operation. Everything else is exact or one IEEE operation per lane, so every
// instruction set, and the baseline one lane at a time, gives each lane the same bits.

// a b + c, rounded once.
template <class D, class V>
HWY_INLINE V fused(D d, V a, V b, V c) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX2
  (void)d;
  return hn::MulAdd(a, b, c);
#else
  alignas(64) double la[8], lb[8], lc[8];
  hn::Store(a, d, la);
  hn::Store(b, d, lb);
  hn::Store(c, d, lc);
  for (std::size_t i = 0; i < hn::Lanes(d); ++i) la[i] = std::fma(la[i], lb[i], lc[i]);
  return hn::Load(d, la);
#endif
}

// 2^k for an integer k of -1022 to 1023, from its exponent bits: k + 1023 is the low bits of
// k + 1023 + 2^52 (an exact sum), and shifted by 52 it becomes the exponent field.
template <class D, class V>
HWY_INLINE V power_of_two(D d, V k) {
  const hn::RebindToSigned<D> di;
  const V biased = hn::Add(k, hn::Set(d, 0x1p52 + 1023.0));
  return hn::BitCast(d, hn::ShiftLeft<52>(hn::BitCast(di, biased)));
}

// -0.0 where `negative`, else +0.0: a sign to give a value by exclusive or.
template <class D, class M>
HWY_INLINE hn::Vec<D> sign_where(D d, M negative) {
  return hn::IfThenElseZero(negative, hn::Set(d, -0.0));
}

// The polynomial c0 + c1 x + ... by Estrin's scheme: pairs, then pairs of pairs.
template <class D, class V, std::size_t N>
HWY_INLINE V estrin(D d, V x, const std::array<double, N>& c) {
  static_assert(N == 9 || N == 11);
  const auto C = [&](std::size_t i) { return hn::Set(d, c[i]); };
  const V x2 = hn::Mul(x, x);
  const V x4 = hn::Mul(x2, x2);
  const V x8 = hn::Mul(x4, x4);
  const V low = fused(d, x4, fused(d, x2, fused(d, C(7), x, C(6)), fused(d, C(5), x, C(4))),
                      fused(d, x2, fused(d, C(3), x, C(2)), fused(d, C(1), x, C(0))));
  if constexpr (N == 9) {
    return fused(d, x8, C(8), low);
  } else {
    return fused(d, x8, fused(d, x2, C(10), fused(d, C(9), x, C(8))), low);
  }
}

// e^x for x from -1e300 to 700: x = q ln 2 + r with q = x / ln 2 rounded half away from zero
// and ln 2 in two parts; e^r = 1 + r + r^2 P(r); 2^q as two factors, so that a result below the
// normal range is rounded once. Zero below -1000.
template <class D, class V>
HWY_INLINE V exp_lanes(D d, V x) {
  static constexpr std::array<double, 11> kPoly = {+0.5,
                                                   +0.166666666666666851703837,
                                                   +0.0416666666666665047591422,
                                                   +0.00833333333331652721664984,
                                                   +0.00138888888889774492207962,
                                                   +0.000198412698960509205564975,
                                                   +2.4801587159235472998791e-5,
                                                   +2.75572362911928827629423e-6,
                                                   +2.75573911234900471893338e-7,
                                                   +2.51112930892876518610661e-8,
                                                   +2.08860621107283687536341e-9};
  const V half = hn::CopySign(hn::Set(d, 0.5), x);
  const V q = hn::Trunc(fused(d, x, hn::Set(d, 1.442695040888963407359924681), half));
  V r = fused(d, q, hn::Set(d, -0.6931471805596629565116018), x);
  r = fused(d, q, hn::Set(d, -0.28235290563031577122588448175e-12), r);
  const V e_r = hn::Add(fused(d, estrin(d, r, kPoly), hn::Mul(r, r), r), hn::Set(d, 1.0));
  const V first = hn::Floor(hn::Mul(q, hn::Set(d, 0.5)));
  const V y = hn::Mul(hn::Mul(e_r, power_of_two(d, first)), power_of_two(d, hn::Sub(q, first)));
  return hn::IfThenElseZero(hn::Ge(x, hn::Set(d, -1000.0)), y);
}

// sin r = r + r^3 P(r^2) for the reduced argument r.
template <class D, class V>
HWY_INLINE V sine_polynomial(D d, V r) {
  static constexpr std::array<double, 9> kPoly = {
      -0.166666666666666657414808,    +0.00833333333333332974823815,
      -0.000198412698412696162806809, +2.75573192239198747630416e-6,
      -2.50521083763502045810755e-8,  +1.60590430605664501629054e-10,
      -7.64712219118158833288484e-13, +2.81009972710863200091251e-15,
      -7.97255955009037868891952e-18};
  const V r2 = hn::Mul(r, r);
  return fused(d, estrin(d, r2, kPoly), hn::Mul(r2, r), r);
}

// x - q (pi / 2) scale, pi in four parts, each product added exactly rounded.
template <class D, class V>
HWY_INLINE V reduced(D d, V x, V q, double scale) {
  x = fused(d, q, hn::Set(d, -scale * 3.1415926218032836914), x);
  x = fused(d, q, hn::Set(d, -scale * 3.1786509424591713469e-8), x);
  x = fused(d, q, hn::Set(d, -scale * 1.2246467864107188502e-16), x);
  return fused(d, q, hn::Set(d, -scale * 1.2736634327021899816e-24), x);
}

constexpr double kOneOverPi = 0.31830988618379067153;

// sin x for |x| up to 30000: |x| = q pi + r, q = |x| / pi rounded to nearest; sin x = +-sin r,
// the sign of x changed for odd q.
template <class D, class V>
HWY_INLINE V sin_lanes(D d, V x) {
  const V y = hn::Abs(x);
  const V q = hn::Trunc(fused(d, y, hn::Set(d, kOneOverPi), hn::Set(d, 0.5)));
  const V half_q = hn::Floor(hn::Mul(q, hn::Set(d, 0.5)));
  const auto odd = hn::Eq(hn::Sub(q, hn::Add(half_q, half_q)), hn::Set(d, 1.0));
  const V sign = hn::Xor(sign_where(d, odd), hn::Xor(y, x));
  return sine_polynomial(d, hn::Xor(reduced(d, y, q, 1.0), sign));
}

// cos x for |x| up to 30000: |x| = q pi / 2 + r with q = 2 floor(|x| / pi) + 1, r within pi / 2
// of zero; cos x = +-sin r, negative for q = 1 modulo 4.
template <class D, class V>
HWY_INLINE V cos_lanes(D d, V x) {
  const V y = hn::Abs(x);
  const V half_turns = hn::Trunc(hn::Mul(y, hn::Set(d, kOneOverPi)));
  const V q = hn::Add(hn::Add(half_turns, half_turns), hn::Set(d, 1.0));
  const V quarter = hn::Floor(hn::Mul(q, hn::Set(d, 0.25)));
  const auto first = hn::Eq(hn::Sub(q, hn::Mul(hn::Set(d, 4.0), quarter)), hn::Set(d, 1.0));
  return sine_polynomial(d, hn::Xor(reduced(d, y, q, 0.5), sign_where(d, first)));
}

// In place: (re, im) becomes e^(re) (cos im, sin im), `count` values (a multiple of the lane
// count).
void exponential_blocks(const ExponentialLanes::Rows& rows, std::size_t count) {
  const hn::ScalableTag<double> d;
  for (std::size_t i = 0; i < count; i += hn::Lanes(d)) {
    const auto scale = exp_lanes(d, hn::LoadU(d, rows.re + i));
    const auto angle = hn::LoadU(d, rows.im + i);
    hn::StoreU(hn::Mul(scale, cos_lanes(d, angle)), d, rows.re + i);
    hn::StoreU(hn::Mul(scale, sin_lanes(d, angle)), d, rows.im + i);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavo {

namespace {

// Whole blocks of the widest vector.
constexpr std::size_t kBlock = 8;

}  // namespace

void ExponentialLanes::resize(std::size_t n) {
  count_ = n;
  const std::size_t padded = (n + kBlock - 1) / kBlock * kBlock;
  if (re_.size() < padded) {
    re_.resize(padded);
    im_.resize(padded);
  }
  std::fill(re_.begin() + static_cast<std::ptrdiff_t>(n),
            re_.begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
  std::fill(im_.begin() + static_cast<std::ptrdiff_t>(n),
            im_.begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
  beyond_range_.clear();
}

void ExponentialLanes::compute() {
  const std::size_t padded = (count_ + kBlock - 1) / kBlock * kBlock;
  lane_kernel(arithmetic_, &N_AVX3::exponential_blocks, &N_AVX2::exponential_blocks,
              &HWY_STATIC_DISPATCH(exponential_blocks))(Rows{re_.data(), im_.data()}, padded);
  for (const auto& [i, w] : beyond_range_) {
    const Complex e = complex_exp(w);
    re_[i] = e.re;
    im_[i] = e.im;
  }
}

void ExponentialLanes::exponentials(std::span<const Complex> w, std::span<Complex> out) {
  resize(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) set(i, w[i]);
  compute();
  for (std::size_t i = 0; i < w.size(); ++i) out[i] = get(i);
}

}  // namespace tavo
#endif  // HWY_ONCE
