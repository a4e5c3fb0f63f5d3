// Compiled once per instruction set by Highway (this file includes itself through
// foreach_target.h), chosen as in inversion/inversion_lanes.cpp. The formulas are those of
// laplace_modes in transformed_concentration.cpp, operation for operation; a lane whose
// finite-domain amplitudes need the scaled form is left to laplace_modes itself.
#include "laplace/modes_lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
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

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace {

using namespace lanes;  // NOLINT: the complex lane operations

constexpr std::size_t kMaxLanes = 8;
using LaneArray = std::array<double, kMaxLanes>;

// The same real factor in every lane.
Vec broadcast(double x) {
  return hn::Set(Tag(), x);
}

// f applied to the value of each lane, as the scalar code applies it.
template <class F>
Lanes per_lane(Lanes z, F f) {
  const Tag d;
  alignas(64) LaneArray re{}, im{};
  hn::Store(z.re, d, re.data());
  hn::Store(z.im, d, im.data());
  for (std::size_t l = 0; l < hn::Lanes(d); ++l) {
    const Complex v = f(Complex{re[l], im[l]});
    re[l] = v.re;
    im[l] = v.im;
  }
  return {hn::Load(d, re.data()), hn::Load(d, im.data())};
}

struct Stored {
  alignas(64) LaneArray re{};
  alignas(64) LaneArray im{};
  Complex at(std::size_t l) const { return {re[l], im[l]}; }
};

Stored store(Lanes z) {
  Stored s;
  hn::Store(z.re, Tag(), s.re.data());
  hn::Store(z.im, Tag(), s.im.data());
  return s;
}

// The modes at p[0 .. count), count <= Lanes(d).
void modes_block(const TransportProblem& problem, const InflowDelays& delays, const Complex* p_at,
                 std::size_t count, double t, LaplaceModes* out) {
  const Tag d;
  const std::size_t N = hn::Lanes(d);
  alignas(64) LaneArray p_re{}, p_im{};
  for (std::size_t l = 0; l < N; ++l) {
    const Complex v = p_at[l < count ? l : count - 1];  // spare lanes repeat the last variable
    p_re[l] = v.re;
    p_im[l] = v.im;
  }
  const Lanes p{hn::Load(d, p_re.data()), hn::Load(d, p_im.data())};
  const ModelParameters& m = problem.model;

  const double theta_m = m.THETA * m.PHI;
  const double theta_im = (1.0 - m.PHI) * m.THETA;
  const double am = theta_m + m.RHOb * m.f * m.FM * m.KM;
  const double aim = theta_im + m.RHOb * (1.0 - m.f) * m.FIM * m.KIM;
  const bool immobile_is_zero = std::fabs(m.PHI - 1.0) < 1e-10 && std::fabs(m.f - 1.0) < 1e-10;
  const double alpha = immobile_is_zero ? 1.0 : m.ALFA;

  Lanes H = real(0.0);
  const std::vector<InflowStep>& steps = problem.histogram.steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const double start = steps[i].TSTEP;
    if (!(t > start)) continue;
    Lanes step = divide(real(steps[i].DCSTEP), p);
    if (start > 0.0) {
      const double scale = delays.factors[i];
      const Lanes y{hn::Mul(broadcast(start), hn::Neg(p.im)), hn::Zero(d)};
      step = step * per_lane(y, [&](Complex v) {
               return Complex{scale * std::cos(v.re), scale * std::sin(v.re)};
             });
    }
    H = H + step;
  }

  const Lanes immobile_site_rate = p + real(m.kim2) + real(m.LIM2);
  const Lanes Gim =
      real(alpha) + broadcast(aim) * p + real(theta_im * m.LIM) +
      real(m.RHOb * (1.0 - m.f) * m.FIM * m.KIM * m.LIM1) +
      divide(broadcast(m.RHOb * (1.0 - m.f) * (1.0 - m.FIM) * m.KIM * m.kim2) * (p + real(m.LIM2)),
             immobile_site_rate);
  const Lanes Nim =
      real(aim * problem.initial.CIM0) +
      divide(real(problem.initial.SIM20 * m.RHOb * (1.0 - m.f) * m.kim2), immobile_site_rate);
  const Lanes Eim = divide(Nim, Gim);

  const Lanes mobile_site_rate = p + real(m.km2) + real(m.LM2);
  const Lanes Wm = broadcast(am) * p + real(theta_m * m.LM) +
                   real(m.RHOb * m.f * m.FM * m.KM * m.LM1) +
                   divide(broadcast(m.RHOb * m.f * (1.0 - m.FM) * m.KM * m.km2) * (p + real(m.LM2)),
                          mobile_site_rate) +
                   real(alpha) - divide(real(alpha * alpha), Gim);
  const Lanes Nm = real(am * problem.initial.CM0) +
                   divide(real(problem.initial.SM20 * m.RHOb * m.f * m.km2), mobile_site_rate);
  const Lanes cp = divide(Nm + broadcast(alpha) * Eim, Wm);

  const Lanes S = per_lane(real(m.Q * m.Q) + broadcast(4.0 * m.D * theta_m) * Wm,
                           [](Complex z) { return complex_power(z, 0.5); });
  const Lanes two_theta_m_D = real(2.0 * theta_m * m.D);
  const Lanes r1 = divide(real(m.Q) - S, two_theta_m_D);
  const Lanes r2 = divide(real(m.Q) + S, two_theta_m_D);
  const Lanes alpha_over_Gim = divide(real(alpha), Gim);

  const double inflow_flag = problem.boundary.inflow == InflowType::flux ? 1.0 : 0.0;
  double q = 1.0;
  Lanes b1 = real(1.0), b2 = real(1.0);
  if (std::fabs(m.Q) > 0.0 || inflow_flag > 0.0) {
    const double beta = inflow_flag * theta_m * m.D;
    q = m.Q;
    b1 = real(m.Q) - broadcast(beta) * r1;
    b2 = real(m.Q) - broadcast(beta) * r2;
  }
  const Lanes u_in = H - cp;

  const OutflowType outflow = problem.boundary.outflow;
  Lanes A1 = real(0.0), A2 = real(0.0);
  std::array<bool, kMaxLanes> scalar_lane{};
  switch (outflow) {
    case OutflowType::semi_infinite:
      A1 = divide(broadcast(q) * u_in, b1);
      break;
    case OutflowType::zero_gradient:
    case OutflowType::fixed_concentration: {
      const double L = problem.boundary.L;
      const Lanes u_out = outflow == OutflowType::fixed_concentration
                              ? divide(real(problem.boundary.CL), p) - cp
                              : real(0.0);
      const Lanes z1 = per_lane(broadcast(L) * r1, [](Complex z) { return complex_exp(z); });
      const Lanes z2 = per_lane(broadcast(L) * r2, [](Complex z) { return complex_exp(z); });
      if (outflow == OutflowType::zero_gradient) {
        const Lanes delta = r2 * b1 * z2 - r1 * b2 * z1;
        A1 = divide(broadcast(q) * r2 * u_in * z2, delta);
        A2 = negate(divide(broadcast(q) * r1 * u_in * z1, delta));
      } else {
        const Lanes delta = b1 * z2 - b2 * z1;
        A1 = divide(broadcast(q) * u_in * z2 - b2 * u_out, delta);
        A2 = divide(b1 * u_out - broadcast(q) * u_in * z1, delta);
      }
      // Lanes beyond the direct form's range are left to laplace_modes.
      const Stored r2_at = store(r2), A1_at = store(A1), A2_at = store(A2);
      for (std::size_t l = 0; l < N; ++l) {
        const bool direct = !(L * r2_at.re[l] > 700.0) && std::isfinite(A1_at.re[l]) &&
                            std::isfinite(A1_at.im[l]) && std::isfinite(A2_at.re[l]) &&
                            std::isfinite(A2_at.im[l]);
        scalar_lane[l] = !direct;
      }
      break;
    }
  }

  const Stored H_at = store(H), Gim_at = store(Gim), Nim_at = store(Nim), Eim_at = store(Eim),
               Wm_at = store(Wm), Nm_at = store(Nm), cp_at = store(cp), S_at = store(S),
               r1_at = store(r1), r2_at = store(r2), A1_at = store(A1), A2_at = store(A2),
               ratio_at = store(alpha_over_Gim);
  for (std::size_t l = 0; l < count; ++l) {
    if (scalar_lane[l]) {
      out[l] = laplace_modes(problem, delays, p_at[l], t);
      continue;
    }
    LaplaceModes& o = out[l];
    o = LaplaceModes{};
    o.H = H_at.at(l);
    o.Gim = Gim_at.at(l);
    o.Nim = Nim_at.at(l);
    o.Eim = Eim_at.at(l);
    o.Wm = Wm_at.at(l);
    o.Nm = Nm_at.at(l);
    o.cp = cp_at.at(l);
    o.S = S_at.at(l);
    o.r1 = r1_at.at(l);
    o.r2 = r2_at.at(l);
    o.A1 = A1_at.at(l);
    o.A2 = A2_at.at(l);
    o.x2_origin = 0.0;
    o.form = outflow == OutflowType::semi_infinite ? MobileForm::kOneMode : MobileForm::kTwoModes;
    o.alpha_over_Gim = ratio_at.at(l);
    o.immobile_is_zero = immobile_is_zero;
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
  if (const auto vector = lane_kernel(resolved(arithmetic), &N_AVX3::all_modes, &N_AVX2::all_modes,
                                      static_cast<decltype(&N_AVX2::all_modes)>(nullptr))) {
    vector(problem, delays, p.data(), p.size(), t, out.data());
    return;
  }
  for (std::size_t k = 0; k < p.size(); ++k) out[k] = laplace_modes(problem, delays, p[k], t);
}

}  // namespace tavo
#endif  // HWY_ONCE
