// Compiled once per instruction set by Highway (this file includes itself through
// foreach_target.h); invert_lanes calls the widest one the processor supports. The choice is
// made here rather than by Highway's own dispatch, which needs its shared library; that library
// starts a timer when it loads, an instruction that program analysers such as valgrind refuse.
#include "inversion/inversion_lanes.h"

// Vector paths for AVX2 and AVX-512 only: below AVX2 the lanes run one after the other. No
// instruction set with a fused multiply-add is even enabled in the compiled paths.
#define HWY_TARGETS (HWY_AVX3 | HWY_AVX2 | HWY_STATIC_TARGET)
#define HWY_DISABLE_BMI2_FMA
#define HWY_DISABLE_F16C
#define HWY_DISABLE_PCLMUL_AES

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "inversion/inversion_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using Tag = hn::ScalableTag<double>;
using Vec = hn::Vec<Tag>;
using Mask = hn::Mask<Tag>;

// A complex value per lane.
struct Lanes {
  Vec re;
  Vec im;
};

Lanes operator+(Lanes a, Lanes b) {
  return {hn::Add(a.re, b.re), hn::Add(a.im, b.im)};
}
Lanes operator-(Lanes a, Lanes b) {
  return {hn::Sub(a.re, b.re), hn::Sub(a.im, b.im)};
}
Lanes operator*(Lanes a, Lanes b) {
  return {hn::Sub(hn::Mul(a.re, b.re), hn::Mul(a.im, b.im)),
          hn::Add(hn::Mul(a.re, b.im), hn::Mul(a.im, b.re))};
}
Lanes negate(Lanes a) {
  return {hn::Neg(a.re), hn::Neg(a.im)};
}
Lanes select(Mask m, Lanes yes, Lanes no) {
  return {hn::IfThenElse(m, yes.re, no.re), hn::IfThenElse(m, yes.im, no.im)};
}

// complex_divide per lane. Smith's two branches differ only in which part of the divisor is
// divided by which, and in the order of two sums: with P the larger part (u when |u| > |v|) and
// Q the other, r = Q / P and den = P + Q r in both, and the operands of the numerators are
// swapped by selection. So the blend costs no extra division.
Lanes divide(Lanes a, Lanes b) {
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

Mask near_zero(Lanes w) {
  const Tag d;
  const Vec bound = hn::Set(d, kInversionNearZero);
  return hn::And(hn::Lt(hn::Abs(w.re), bound), hn::Lt(hn::Abs(w.im), bound));
}

Lanes guard(Lanes w) {
  const Tag d;
  const Vec bound = hn::Set(d, kInversionNearZero);
  return select(near_zero(w), Lanes{bound, bound}, w);
}

// inversion_detail::invert_series for the lanes [base, base + Lanes(d)); kTerms is M when it is
// known at compile time, else 0.
template <std::int32_t kTerms>
void invert_block(const InversionLanes& in, std::size_t base, double* out) {
  const Tag d;
  const Vec zero = hn::Zero(d);
  auto value = [&](std::int32_t k) {
    const auto row = static_cast<std::size_t>(k);
    return Lanes{hn::Load(d, in.re[row].data() + base), hn::Load(d, in.im[row].data() + base)};
  };
  const std::int32_t M = kTerms > 0 ? kTerms : in.M;

  std::array<Lanes, 2 * kMaxInversionTerms + 1> V;
  std::array<Lanes, 2 * kMaxInversionTerms + 1> coefficient;
  for (Lanes& v : V) v = Lanes{zero, zero};

  const Lanes a0 = divide(value(0), Lanes{hn::Set(d, 2.0), zero});
  const Lanes a1 = value(1);
  coefficient[0] = a0;
  V[1] = divide(a1, guard(a0));
  coefficient[1] = negate(V[1]);
  Lanes a_prev = a1;

  for (std::int32_t k = 2; k <= 2 * M; ++k) {
    Lanes s1 = V[1];
    Lanes s2 = V[0];
    Lanes s3{zero, zero};
    const Lanes ak = value(k);
    V[0] = Lanes{zero, zero};
    V[1] = divide(ak, guard(a_prev));
    a_prev = ak;
    for (std::int32_t j = 2; j <= k; ++j) {
      const auto jj = static_cast<std::size_t>(j);
      s3 = s2;
      s2 = s1;
      s1 = V[jj];
      if (j % 2 == 0) {
        V[jj] = V[jj - 1] - s2 + s3;
      } else {
        s2 = guard(s2);
        V[jj] = divide(V[jj - 1], s2) * s3;
      }
    }
    coefficient[static_cast<std::size_t>(k)] = negate(V[static_cast<std::size_t>(k)]);
  }

  const Lanes z{hn::Load(d, in.z_re.data() + base), hn::Load(d, in.z_im.data() + base)};
  Lanes A_prev2{zero, zero}, A_prev1 = coefficient[0];
  Lanes B_prev2{hn::Set(d, 1.0), zero}, B_prev1{hn::Set(d, 1.0), zero};
  for (std::int32_t n = 1; n <= 2 * M; ++n) {
    const Lanes tn = coefficient[static_cast<std::size_t>(n)] * z;
    const Lanes A = A_prev1 + tn * A_prev2;
    const Lanes B = B_prev1 + tn * B_prev2;
    A_prev2 = A_prev1;
    A_prev1 = A;
    B_prev2 = B_prev1;
    B_prev1 = B;
  }
  const Lanes A = select(near_zero(A_prev1), Lanes{zero, zero}, A_prev1);
  const Lanes B = B_prev1;
  const Vec r = hn::IfThenElse(near_zero(B), zero, divide(A, B).re);
  hn::StoreU(hn::Mul(hn::Load(d, in.scale.data() + base), r), d, out + base);
}

}  // namespace

void invert_all_lanes(const InversionLanes& lanes, double* values) {
  const Tag d;
  const std::size_t step = hn::Lanes(d);
  for (std::size_t base = 0; base < lanes.count; base += step) {
    // The classic term count gets loops of known length.
    if (lanes.M == 7) {
      invert_block<7>(lanes, base, values);
    } else {
      invert_block<0>(lanes, base, values);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavo {

namespace {

using Kernel = void (*)(const InversionLanes&, double*);

Kernel kernel(LaneArithmetic arithmetic) {
  switch (arithmetic) {
    case LaneArithmetic::avx512:
      return N_AVX3::invert_all_lanes;
    case LaneArithmetic::avx2:
      return N_AVX2::invert_all_lanes;
    case LaneArithmetic::best:
    case LaneArithmetic::scalar:
      break;
  }
  return nullptr;
}

LaneArithmetic best_available() {
  for (LaneArithmetic a : {LaneArithmetic::avx512, LaneArithmetic::avx2}) {
    if (lane_arithmetic_available(a)) return a;
  }
  return LaneArithmetic::scalar;
}

}  // namespace

bool lane_arithmetic_available(LaneArithmetic arithmetic) {
  switch (arithmetic) {
    case LaneArithmetic::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    case LaneArithmetic::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("sse4.2");
    case LaneArithmetic::best:
    case LaneArithmetic::scalar:
      return true;
  }
  return false;
}

void invert_lanes(const InversionLanes& lanes, std::array<double, kInversionLanes>& values,
                  LaneArithmetic arithmetic) {
  if (arithmetic == LaneArithmetic::best) {
    static const LaneArithmetic best = best_available();
    arithmetic = best;
  } else if (!lane_arithmetic_available(arithmetic)) {
    arithmetic = LaneArithmetic::scalar;
  }
  if (const Kernel vector = kernel(arithmetic)) {
    vector(lanes, values.data());
    return;
  }
  for (std::size_t lane = 0; lane < lanes.count; ++lane) {
    auto value = [&](std::int32_t k) {
      const auto row = static_cast<std::size_t>(k);
      return Complex{lanes.re[row][lane], lanes.im[row][lane]};
    };
    values[lane] = inversion_detail::invert_series_any_terms(
        Complex{lanes.z_re[lane], lanes.z_im[lane]}, lanes.scale[lane], lanes.M, value);
  }
}

}  // namespace tavo
#endif  // HWY_ONCE
