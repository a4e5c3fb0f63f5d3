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

// Within these bounds the vector functions meet their accuracy (exp up to 706, sine and cosine
// up to 39000).
constexpr double kLargestReal = 700.0;
constexpr double kLargestImaginary = 30000.0;

// Whole blocks of the widest vector.
constexpr std::size_t kBlock = 8;

bool in_vector_range(Complex w) {
  return w.re <= kLargestReal && w.re >= -1e300 && std::fabs(w.im) <= kLargestImaginary;
}

using Kernel = void (*)(const ExponentialLanes::Rows&, std::size_t);

Kernel kernel(LaneArithmetic arithmetic) {
  switch (arithmetic) {
    case LaneArithmetic::avx512:
      return N_AVX3::exponential_blocks;
    case LaneArithmetic::avx2:
      return N_AVX2::exponential_blocks;
    case LaneArithmetic::best:
    case LaneArithmetic::scalar:
      break;
  }
  return HWY_STATIC_DISPATCH(exponential_blocks);
}

}  // namespace

void ExponentialLanes::exponentials(std::span<const Complex> w, std::span<Complex> out) {
  const std::size_t padded = (w.size() + kBlock - 1) / kBlock * kBlock;
  if (re_.size() < padded) {
    re_.resize(padded);
    im_.resize(padded);
  }
  bool all_in_range = true;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const bool in_range = in_vector_range(w[i]);
    all_in_range = all_in_range && in_range;
    re_[i] = in_range ? w[i].re : 0.0;
    im_[i] = in_range ? w[i].im : 0.0;
  }
  std::fill(re_.begin() + static_cast<std::ptrdiff_t>(w.size()),
            re_.begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
  std::fill(im_.begin() + static_cast<std::ptrdiff_t>(w.size()),
            im_.begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
  kernel(arithmetic_)(Rows{re_.data(), im_.data()}, padded);
  for (std::size_t i = 0; i < w.size(); ++i) {
    out[i] = all_in_range || in_vector_range(w[i]) ? Complex{re_[i], im_[i]} : complex_exp(w[i]);
  }
}

}  // namespace tavo
#endif  // HWY_ONCE
