// Compiled once per instruction set by Highway (this file includes itself through
// foreach_target.h), chosen as in inversion/inversion_lanes.cpp.
#include "laplace/chain_lanes.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#define HWY_TARGETS (HWY_AVX3 | HWY_AVX2 | HWY_STATIC_TARGET)
#define HWY_DISABLE_BMI2_FMA
#define HWY_DISABLE_F16C
#define HWY_DISABLE_PCLMUL_AES

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "laplace/chain_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "laplace/chain_kernel-inl.h"
#include "laplace/complex_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace {

using namespace lanes;  // NOLINT: the complex lane operations

constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);

// The positions x[0 .. count), count <= Lanes(d); spare lanes repeat the last position.
void values_block(const ChainNode& node, std::size_t first, const double* x, std::size_t count,
                  double flux_factor, ChainPointValues* out, std::size_t stride) {
  const Tag d;
  const std::size_t N = hn::Lanes(d);
  alignas(HWY_MAX_BYTES) double at[kMaxLanes];
  for (std::size_t l = 0; l < N; ++l) at[l] = x[l < count ? l : count - 1];
  const Vec X = hn::Load(d, at);
  // Kept as rows of doubles: a vector of vector registers need not be aligned for them.
  thread_local std::vector<double> re, im;
  re.resize(node.exponents.size() * N);
  im.resize(node.exponents.size() * N);
  // The exponentials of the lanes in use only (the spare lanes' values are not read back).
  chain::node_exponents<LaneOps>(node, X, [&](std::size_t e, Lanes w) {
    double* w_re = re.data() + e * N;
    double* w_im = im.data() + e * N;
    hn::StoreU(w.re, d, w_re);
    hn::StoreU(w.im, d, w_im);
    for (std::size_t l = 0; l < N; ++l) {
      const Complex z = l < count ? chain::exp_or_one<ScalarOps>({w_re[l], w_im[l]})
                                  : Complex{w_re[count - 1], w_im[count - 1]};
      w_re[l] = z.re;
      w_im[l] = z.im;
    }
  });
  const auto exponential = [&](std::size_t e) {
    return Lanes{hn::LoadU(d, re.data() + e * N), hn::LoadU(d, im.data() + e * N)};
  };
  const Vec factor = hn::Set(d, flux_factor);
  alignas(HWY_MAX_BYTES) double parts[6][kMaxLanes];
  for (std::size_t j = first; j < node.members.size(); ++j) {
    const auto a = chain::member_values<LaneOps>(node, j, X, ChainGroup::kFromInlet, exponential);
    const auto b = chain::member_values<LaneOps>(node, j, X, ChainGroup::kStanding, exponential);
    const Lanes mobile = a.mobile + b.mobile;
    const Lanes immobile = a.immobile + b.immobile;
    const Lanes flux = mobile - factor * (a.mobile_dx + b.mobile_dx);
    hn::Store(mobile.re, d, parts[0]);
    hn::Store(mobile.im, d, parts[1]);
    hn::Store(immobile.re, d, parts[2]);
    hn::Store(immobile.im, d, parts[3]);
    hn::Store(flux.re, d, parts[4]);
    hn::Store(flux.im, d, parts[5]);
    ChainPointValues* row = out + (j - first) * stride;
    for (std::size_t l = 0; l < count; ++l) {
      row[l] = {{parts[0][l], parts[1][l]}, {parts[2][l], parts[3][l]}, {parts[4][l], parts[5][l]}};
    }
  }
}

}  // namespace

void all_values(const ChainNode& node, std::size_t first, const double* x, std::size_t count,
                double flux_factor, ChainPointValues* out) {
  const std::size_t N = hn::Lanes(Tag());
  for (std::size_t base = 0; base < count; base += N) {
    values_block(node, first, x + base, std::min(N, count - base), flux_factor, out + base, count);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavo {

void chain_values_lanes(const ChainNode& node, std::size_t first, std::span<const double> x,
                        double flux_factor, std::span<ChainPointValues> out,
                        LaneArithmetic arithmetic) {
  if (x.empty()) return;
  lane_kernel(resolved(arithmetic), &N_AVX3::all_values, &N_AVX2::all_values,
              &HWY_STATIC_DISPATCH(all_values))(node, first, x.data(), x.size(), flux_factor,
                                                out.data());
}

}  // namespace tavo
#endif  // HWY_ONCE
