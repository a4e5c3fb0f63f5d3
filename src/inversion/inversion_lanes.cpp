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

#include "laplace/complex_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace {

using namespace lanes;  // NOLINT: the complex lane operations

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

void invert_lanes(const InversionLanes& lanes, std::array<double, kInversionLanes>& values,
                  LaneArithmetic arithmetic) {
  if (const auto vector =
          lane_kernel(resolved(arithmetic), &N_AVX3::invert_all_lanes, &N_AVX2::invert_all_lanes,
                      static_cast<decltype(&N_AVX2::invert_all_lanes)>(nullptr))) {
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
