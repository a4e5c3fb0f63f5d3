// Compiled once per instruction set by Highway (this file includes itself through
// foreach_target.h), chosen as in inversion/inversion_lanes.cpp. Each lane runs the kernel
// laplace_modes runs (modes_kernel-inl.h).
#include "laplace/modes_lanes.h"

#include <algorithm>
#include <cstddef>

#define HWY_TARGETS (HWY_AVX3 | HWY_AVX2 | HWY_STATIC_TARGET)
#define HWY_DISABLE_BMI2_FMA
#define HWY_DISABLE_F16C
#define HWY_DISABLE_PCLMUL_AES

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "laplace/modes_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "laplace/complex_lanes-inl.h"
#include "laplace/modes_kernel-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace {

using namespace lanes;  // NOLINT: the complex lane operations

constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(double);

// The values of a complex value per lane.
struct Stored {
  alignas(HWY_MAX_BYTES) double re[kMaxLanes];
  alignas(HWY_MAX_BYTES) double im[kMaxLanes];
  explicit Stored(Lanes z) {
    hn::Store(z.re, Tag(), re);
    hn::Store(z.im, Tag(), im);
  }
  Complex at(std::size_t l) const { return {re[l], im[l]}; }
};

// The modes at p[0 .. count), count <= Lanes(d).
void modes_block(const TransportProblem& problem, const InflowDelays& delays, const Complex* p_at,
                 std::size_t count, double t, LaplaceModes* out) {
  const Tag d;
  const std::size_t N = hn::Lanes(d);
  alignas(HWY_MAX_BYTES) double p_re[kMaxLanes], p_im[kMaxLanes];
  for (std::size_t l = 0; l < N; ++l) {
    const Complex v = p_at[l < count ? l : count - 1];  // spare lanes repeat the last variable
    p_re[l] = v.re;
    p_im[l] = v.im;
  }
  const Lanes p{hn::Load(d, p_re), hn::Load(d, p_im)};
  const BasicLaplaceModes<Lanes, Vec> m = modes::laplace_modes<LaneOps>(
      problem, p, t, [&](std::size_t i) { return delays.factors[i]; });

  const Stored H(m.H), Gim(m.Gim), Nim(m.Nim), Eim(m.Eim), Wm(m.Wm), Nm(m.Nm), cp(m.cp), S(m.S),
      r1(m.r1), r2(m.r2), A1(m.A1), A2(m.A2), ratio(m.alpha_over_Gim);
  alignas(HWY_MAX_BYTES) double x2_origin[kMaxLanes];
  hn::Store(m.x2_origin, d, x2_origin);
  for (std::size_t l = 0; l < count; ++l) {
    LaplaceModes& o = out[l];
    o.H = H.at(l);
    o.Gim = Gim.at(l);
    o.Nim = Nim.at(l);
    o.Eim = Eim.at(l);
    o.Wm = Wm.at(l);
    o.Nm = Nm.at(l);
    o.cp = cp.at(l);
    o.S = S.at(l);
    o.r1 = r1.at(l);
    o.r2 = r2.at(l);
    o.A1 = A1.at(l);
    o.A2 = A2.at(l);
    o.x2_origin = x2_origin[l];
    o.form = m.form;
    o.alpha_over_Gim = ratio.at(l);
    o.immobile_is_zero = m.immobile_is_zero;
    o.particular.clear();
    o.steps.clear();
  }
  // The particular solutions of sources that vary in depth, lane by lane.
  for (const BasicParticularTerm<Lanes>& term : m.particular) {
    const Stored K(term.K), Kx(term.Kx), mu(term.mu), Eim_t(term.Eim);
    for (std::size_t l = 0; l < count; ++l) {
      out[l].particular.push_back({K.at(l), Kx.at(l), mu.at(l), Eim_t.at(l)});
    }
  }
  for (const BasicParticularStep<Lanes>& s : m.steps) {
    const Stored c(s.c), A(s.A), B(s.B), Eim_s(s.Eim);
    for (std::size_t l = 0; l < count; ++l) {
      out[l].steps.push_back({s.a, c.at(l), A.at(l), B.at(l), Eim_s.at(l)});
    }
  }
}

}  // namespace

void all_modes(const TransportProblem& problem, const InflowDelays& delays, const Complex* p,
               std::size_t count, double t, LaplaceModes* out) {
  const std::size_t N = hn::Lanes(Tag());
  for (std::size_t base = 0; base < count; base += N) {
    modes_block(problem, delays, p + base, std::min(N, count - base), t, out + base);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavo {

void laplace_modes_lanes(const TransportProblem& problem, const InflowDelays& delays,
                         std::span<const Complex> p, double t, std::span<LaplaceModes> out,
                         LaneArithmetic arithmetic) {
  lane_kernel(resolved(arithmetic), &N_AVX3::all_modes, &N_AVX2::all_modes,
              &HWY_STATIC_DISPATCH(all_modes))(problem, delays, p.data(), p.size(), t, out.data());
}

}  // namespace tavo
#endif  // HWY_ONCE
