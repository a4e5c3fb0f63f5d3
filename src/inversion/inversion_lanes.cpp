// Compiled once per instruction set by Highway (this file includes itself through
// foreach_target.h); invert_lanes calls the widest one the processor supports. The choice is
// made here rather than by Highway's own dispatch, which needs its shared library; that library
// starts a timer when it loads, an instruction that program analysers such as valgrind refuse.
#include "inversion/inversion_lanes.h"

// Vector paths for AVX2 and AVX-512 only: below AVX2 the lanes run one after the other. No
// multiply is fused with an add: AVX2's fused multiply-add is not enabled, the compiler contracts
// nothing (-ffp-contract=off), and no kernel calls AVX-512's.
#define HWY_TARGETS (HWY_AVX3 | HWY_AVX2 | HWY_STATIC_TARGET)
#define HWY_DISABLE_BMI2_FMA
#define HWY_DISABLE_F16C
#define HWY_DISABLE_PCLMUL_AES

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "inversion/inversion_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "inversion/series_kernels-inl.h"
#include "laplace/complex_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace {

using namespace lanes;  // NOLINT: the complex lane operations

// The classic series for the lanes [base, base + Lanes(d)); kTerms is M when it is known at
// compile time, else 0.
template <std::int32_t kTerms>
void invert_block(const InversionLanes& in, std::size_t base, double* out) {
  const Tag d;
  auto value = [&](std::int32_t k) {
    const auto row = static_cast<std::size_t>(k);
    return Lanes{hn::Load(d, in.re[row].data() + base), hn::Load(d, in.im[row].data() + base)};
  };
  const Lanes z{hn::Load(d, in.z_re.data() + base), hn::Load(d, in.z_im.data() + base)};
  const Vec scale = hn::Load(d, in.scale.data() + base);
  hn::StoreU(series::classic_series<LaneOps, kTerms>(z, scale, in.M, value), d, out + base);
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
  lane_kernel(resolved(arithmetic), &N_AVX3::invert_all_lanes, &N_AVX2::invert_all_lanes,
              &HWY_STATIC_DISPATCH(invert_all_lanes))(lanes, values.data());
}

}  // namespace tavo
#endif  // HWY_ONCE
