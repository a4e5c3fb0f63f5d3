// Compiled once per instruction set by Highway (this file includes itself through
// foreach_target.h); the widest kernel the processor supports is called.
#include "laplace/exponential_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// Vector paths for AVX2 and AVX-512, and the build's own baseline. No instruction set with a
// fused multiply-add is even enabled in the compiled paths.
#define HWY_TARGETS (HWY_AVX3 | HWY_AVX2 | HWY_STATIC_TARGET)
#define HWY_DISABLE_BMI2_FMA
#define HWY_DISABLE_F16C
#define HWY_DISABLE_PCLMUL_AES

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "laplace/exponential_lanes.cpp"
// Highway's order: its math after highway.h, once per target.
// clang-format off
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// In place: (re, im) becomes e^(re) (cos im, sin im), `count` values (a multiple of the lane
// count).
void exponential_blocks(const ExponentialLanes::Rows& rows, std::size_t count) {
  const hn::ScalableTag<double> d;
  for (std::size_t i = 0; i < count; i += hn::Lanes(d)) {
    const auto scale = hn::Exp(d, hn::LoadU(d, rows.re + i));
    const auto angle = hn::LoadU(d, rows.im + i);
    hn::StoreU(hn::Mul(scale, hn::Cos(d, angle)), d, rows.re + i);
    hn::StoreU(hn::Mul(scale, hn::Sin(d, angle)), d, rows.im + i);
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
