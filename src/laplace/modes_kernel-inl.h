// The Laplace-domain solution at one Laplace variable, written once over an arithmetic type
// (laplace/arithmetic.h): instantiated with ScalarOps for laplace_modes and region_terms, and with
// LaneOps for several Laplace variables side by side (laplace_modes_lanes), so that every lane
// gives the bits of laplace_modes. Compiled once per instruction set by Highway (include after
// hwy/highway.h; a file not compiled by foreach_target.h gets the build's baseline namespace).
//
// Every formula is evaluated in the order it is written (left to right, real factors multiplied
// together before they scale a complex value): the order of the roundings shows in the printed
// digits.
//
// Adding a term to the solution. The transformed concentrations are linear in their causes, and
// each cause enters through one function here:
// - an inflow term (a step of the inflow histogram today; a pulse, an exponential or a linear
//   ramp of the inflow concentration) through inflow_term: its transformed concentration at the
//   inlet before its delay e^(-p start). inflow_transform sums the terms begun before the time
//   with their delays (the classic solution); the accurate method inverts each term's unit
//   response at the time since its start, with inflow_term of a unit weight as its factor.
// - a uniform source (the initial values and zero-order production, which adds its rate / p to
//   a region's source) through uniform_sources: the mobile and immobile sources Nm, Nim
//   of the particular solution cp. The accurate method forms the same function with one unit
//   cause at a time.
// A new term is a new case in one of these two functions (and its values in the problem); the
// modes, the amplitudes and both inversions take it from there.

// Per-target include guard, as Highway's own -inl headers have it.
#if defined(TAVO_LAPLACE_MODES_KERNEL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAVO_LAPLACE_MODES_KERNEL_INL_H_
#undef TAVO_LAPLACE_MODES_KERNEL_INL_H_
#else
#define TAVO_LAPLACE_MODES_KERNEL_INL_H_
#endif

#include <hwy/highway.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "laplace/arithmetic.h"
#include "laplace/complex.h"
#include "laplace/transformed_concentration.h"
#include "model/transport_problem.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace modes {

// The transformed inflow concentration of one inflow term, before its delay e^(-p start): a
// step of height DCSTEP is DCSTEP / p.
template <class A>
HWY_INLINE typename A::Cplx inflow_term(const InflowStep& term, typename A::Cplx p) {
  return A::divide(A::real(term.DCSTEP), p);
}

// The same for the other kinds of term: a pulse is its integral, a ramp slope / p^2, an
// exponential input amount / p + decaying / (p + rate).
template <class A>
HWY_INLINE typename A::Cplx inflow_term(const InflowTerm& term, typename A::Cplx p) {
  switch (term.kind) {
    case InflowKind::step:
      break;
    case InflowKind::dirac:
      return A::real(term.amount);
    case InflowKind::ramp:
      return A::divide(A::divide(A::real(term.amount), p), p);
    case InflowKind::exponential:
      return A::divide(A::real(term.amount), p) +
             A::divide(A::real(term.decaying), p + A::real(term.rate));
  }
  return A::divide(A::real(term.amount), p);
}

// term delayed by e^(-start p) (start > 0): its real exponential `scale` = e^(-start Re p), its
// phase per lane.
template <class A>
HWY_INLINE typename A::Cplx delayed(typename A::Cplx term, typename A::Cplx p, double start,
                                    double scale) {
  const typename A::Cplx phase = A::complex(A::set(start) * A::neg(p.im), A::set(0.0));
  return term * A::per_lane(phase, [&](Complex y) {
           return Complex{scale * std::cos(y.re), scale * std::sin(y.re)};
         });
}

// The transformed inflow H at time t: every inflow term begun strictly before t (a term at or
// before time zero acts from time zero), with its delay. delay(i) is the real factor
// e^(-start_i Re p) of term i, formed once for all the variables of an inversion; the histogram's
// steps come first, then the other terms (inflow_start).
template <class A, class DelayFactor>
HWY_INLINE typename A::Cplx inflow_transform(const TransportProblem& problem, typename A::Cplx p,
                                             double t, const DelayFactor& delay) {
  using Cplx = typename A::Cplx;
  Cplx H = A::real(0.0);
  const std::vector<InflowStep>& terms = problem.histogram.steps;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const double start = terms[i].TSTEP;
    if (!(t > start)) continue;
    Cplx term = inflow_term<A>(terms[i], p);
    if (start > 0.0) term = delayed<A>(term, p, start, delay(i));
    H = H + term;
  }
  const std::vector<InflowTerm>& more = problem.inflow.terms;
  for (std::size_t i = 0; i < more.size(); ++i) {
    const double start = more[i].start;
    if (!(t > start)) continue;
    Cplx term = inflow_term<A>(more[i], p);
    if (start > 0.0) term = delayed<A>(term, p, start, delay(terms.size() + i));
    H = H + term;
  }
  return H;
}

template <class A>
struct Sources {
  typename A::Cplx Nm, Nim;
};

// The sources of the particular solution, uniform in x, in the mobile and immobile regions:
// the dissolved and instantaneously sorbed initial values (capacity times concentration) and the
// rate-limited sites' initial values, released at the sites' rates; then zero-order production,
// a constant rate g from time zero being g / p: in the water and on the instantaneous sites
// directly, on the rate-limited sites released at the sites' rates as their initial values are.
// Without production the sources are the classic ones, formed as they always were.
template <class A>
HWY_INLINE Sources<A> uniform_sources(const ModelParameters& m, const InitialValues& initial,
                                      const SourceConditions& production, double am, double aim,
                                      typename A::Cplx p, typename A::Cplx mobile_site_rate,
                                      typename A::Cplx immobile_site_rate) {
  using Cplx = typename A::Cplx;
  Sources<A> out{
      A::real(am * initial.CM0) +
          A::divide(A::real(initial.SM20 * m.RHOb * m.f * m.km2), mobile_site_rate),
      A::real(aim * initial.CIM0) +
          A::divide(A::real(initial.SIM20 * m.RHOb * (1.0 - m.f) * m.kim2), immobile_site_rate)};
  if (production.any()) {
    const double theta_m = m.THETA * m.PHI;
    const double theta_im = (1.0 - m.PHI) * m.THETA;
    const Cplx mobile = A::real(theta_m * production.GM + m.RHOb * m.f * production.GM1) +
                        A::divide(A::real(m.RHOb * m.f * m.km2 * production.GM2), mobile_site_rate);
    const Cplx immobile =
        A::real(theta_im * production.GIM + m.RHOb * (1.0 - m.f) * production.GIM1) +
        A::divide(A::real(m.RHOb * (1.0 - m.f) * m.kim2 * production.GIM2), immobile_site_rate);
    out.Nm = out.Nm + A::divide(mobile, p);
    out.Nim = out.Nim + A::divide(immobile, p);
  }
  return out;
}

// region_terms (transformed_concentration.h) at p.
template <class A>
HWY_INLINE BasicRegionTerms<typename A::Cplx> region_terms(const TransportProblem& problem,
                                                           typename A::Cplx p, ExchangeForm form) {
  using Cplx = typename A::Cplx;
  const ModelParameters& m = problem.model;
  BasicRegionTerms<Cplx> out;

  // Water contents and capacities of water plus instantaneous sites.
  out.theta_m = m.THETA * m.PHI;
  const double theta_im = (1.0 - m.PHI) * m.THETA;
  const double am = out.theta_m + m.RHOb * m.f * m.FM * m.KM;
  const double aim = theta_im + m.RHOb * (1.0 - m.f) * m.FIM * m.KIM;

  // Without an immobile region the exchange must still cancel exactly: alpha = 1 makes Gim = 1
  // whatever ALFA is (ALFA = 0 would otherwise divide zero by zero).
  out.immobile_is_zero = immobile_region_is_empty(m);
  out.alpha = out.immobile_is_zero ? 1.0 : m.ALFA;
  const double alpha = out.alpha;

  // Immobile region.
  const Cplx immobile_site_rate = p + A::real(m.kim2) + A::real(m.LIM2);
  const Cplx storage = A::set(aim) * p;
  const Cplx water_decay = A::real(theta_im * m.LIM);
  const Cplx site_decay = A::real(m.RHOb * (1.0 - m.f) * m.FIM * m.KIM * m.LIM1);
  const Cplx sites = A::divide(
      A::set(m.RHOb * (1.0 - m.f) * (1.0 - m.FIM) * m.KIM * m.kim2) * (p + A::real(m.LIM2)),
      immobile_site_rate);
  out.Gim = A::real(alpha) + storage + water_decay + site_decay + sites;

  // Mobile region.
  const Cplx mobile_site_rate = p + A::real(m.km2) + A::real(m.LM2);
  const Sources<A> sources = uniform_sources<A>(m, problem.initial, problem.sources, am, aim, p,
                                                mobile_site_rate, immobile_site_rate);
  out.Nim = sources.Nim;
  out.Eim = A::divide(out.Nim, out.Gim);
  out.Wm = A::set(am) * p + A::real(out.theta_m * m.LM) +
           A::real(m.RHOb * m.f * m.FM * m.KM * m.LM1) +
           A::divide(A::set(m.RHOb * m.f * (1.0 - m.FM) * m.KM * m.km2) * (p + A::real(m.LM2)),
                     mobile_site_rate);
  if (form == ExchangeForm::kAsWritten) {
    out.Wm = out.Wm + A::real(alpha) - A::divide(A::real(alpha * alpha), out.Gim);
  } else {
    // alpha - alpha^2 / Gim = alpha (Gim - alpha) / Gim, Gim - alpha summed without alpha.
    out.Wm =
        out.Wm + A::divide(A::set(alpha) * (storage + water_decay + site_decay + sites), out.Gim);
  }
  out.Nm = sources.Nm;

  out.cp = A::divide(out.Nm + A::set(alpha) * out.Eim, out.Wm);
  out.alpha_over_Gim = A::divide(A::real(alpha), out.Gim);
  return out;
}

// Above this real part e^(r2 L) comes too close to the double range (e^709.78): the products
// that hold it in the finite-domain amplitudes overflow, and the amplitude it divides becomes
// subnormal. The amplitudes are then formed divided through by e^(r2 L).
inline constexpr double kLargestDirectExponent = 700.0;

template <class A>
struct Amplitudes {
  typename A::Cplx A1, A2;
};

// Factors of the inflow condition b1 A1 + b2 A2 = q (H - cp).
template <class A>
struct InflowFactors {
  double q;
  typename A::Cplx b1, b2;
};

template <class A>
HWY_INLINE typename A::Cplx exp_per_lane(typename A::Cplx z) {
  return A::per_lane(z, [](Complex v) { return complex_exp(v); });
}

// The finite-domain amplitudes as written, with z2 = e^(r2 L) itself.
template <class A>
HWY_INLINE Amplitudes<A> direct_amplitudes(OutflowType outflow, const InflowFactors<A>& in,
                                           typename A::Cplx r1, typename A::Cplx r2,
                                           typename A::Cplx u_in, typename A::Cplx u_out,
                                           double L) {
  using Cplx = typename A::Cplx;
  const typename A::Real q = A::set(in.q);
  const Cplx z1 = exp_per_lane<A>(A::set(L) * r1);
  const Cplx z2 = exp_per_lane<A>(A::set(L) * r2);
  if (outflow == OutflowType::zero_gradient) {
    const Cplx delta = r2 * in.b1 * z2 - r1 * in.b2 * z1;
    return {A::divide(q * r2 * u_in * z2, delta), A::negate(A::divide(q * r1 * u_in * z1, delta))};
  }
  const Cplx delta = in.b1 * z2 - in.b2 * z1;
  return {A::divide(q * u_in * z2 - in.b2 * u_out, delta),
          A::divide(in.b1 * u_out - q * u_in * z1, delta)};
}

// The same amplitudes with numerator and determinant divided by z2, so that only
// e^((r1 - r2) L) and e^(-r2 L) appear (both small where z2 is huge). A2 then carries the
// factor z2 and its mode is evaluated as e^(r2 (x - L)).
template <class A>
HWY_INLINE Amplitudes<A> scaled_amplitudes(OutflowType outflow, const InflowFactors<A>& in,
                                           typename A::Cplx r1, typename A::Cplx r2,
                                           typename A::Cplx u_in, typename A::Cplx u_out,
                                           double L) {
  using Cplx = typename A::Cplx;
  const typename A::Real q = A::set(in.q);
  const Cplx z1 = exp_per_lane<A>(A::set(L) * r1);
  const Cplx ratio = exp_per_lane<A>(A::set(L) * (r1 - r2));  // z1 / z2
  if (outflow == OutflowType::zero_gradient) {
    const Cplx delta = r2 * in.b1 - r1 * in.b2 * ratio;
    return {A::divide(q * r2 * u_in, delta), A::negate(A::divide(q * r1 * u_in * z1, delta))};
  }
  const Cplx inverse_z2 = exp_per_lane<A>(A::negate(A::set(L) * r2));
  const Cplx delta = in.b1 - in.b2 * ratio;
  return {A::divide(q * u_in - in.b2 * u_out * inverse_z2, delta),
          A::divide(in.b1 * u_out - q * u_in * z1, delta)};
}

// laplace_modes (transformed_concentration.h) at p and time t, with the delay factor of inflow
// term i given by delay(i).
template <class A, class DelayFactor>
HWY_INLINE BasicLaplaceModes<typename A::Cplx, typename A::Real> laplace_modes(
    const TransportProblem& problem, typename A::Cplx p, double t, const DelayFactor& delay) {
  using Cplx = typename A::Cplx;
  const ModelParameters& m = problem.model;
  BasicLaplaceModes<Cplx, typename A::Real> out;
  const BasicRegionTerms<Cplx> terms = region_terms<A>(problem, p, ExchangeForm::kAsWritten);
  const double theta_m = terms.theta_m;
  out.immobile_is_zero = terms.immobile_is_zero;
  out.H = inflow_transform<A>(problem, p, t, delay);
  out.Gim = terms.Gim;
  out.Nim = terms.Nim;
  out.Eim = terms.Eim;
  out.Wm = terms.Wm;
  out.Nm = terms.Nm;
  out.cp = terms.cp;

  // Roots of theta_m D r^2 - Q r - Wm = 0.
  out.S = A::per_lane(A::real(m.Q * m.Q) + A::set(4.0 * m.D * theta_m) * out.Wm,
                      [](Complex z) { return complex_power(z, 0.5); });
  const Cplx two_theta_m_D = A::real(2.0 * theta_m * m.D);
  out.r1 = A::divide(A::real(m.Q) - out.S, two_theta_m_D);
  out.r2 = A::divide(A::real(m.Q) + out.S, two_theta_m_D);
  out.alpha_over_Gim = terms.alpha_over_Gim;

  // Inflow condition. With a zero flux and no flux condition the concentration condition is used
  // as it stands; otherwise Q Cm - flag theta_m D dCm/dx = Q cin, which without the flag is the
  // concentration condition multiplied by Q. The flag is a real factor 1 or 0, so that beta is
  // theta_m D or zero exactly.
  const double inflow_flag = problem.boundary.inflow == InflowType::flux ? 1.0 : 0.0;
  InflowFactors<A> inflow{1.0, A::real(1.0), A::real(1.0)};
  if (std::fabs(m.Q) > 0.0 || inflow_flag > 0.0) {
    const typename A::Real beta = A::set(inflow_flag * theta_m * m.D);
    inflow = {m.Q, A::real(m.Q) - beta * out.r1, A::real(m.Q) - beta * out.r2};
  }
  const Cplx u_in = out.H - out.cp;

  const OutflowType outflow = problem.boundary.outflow;
  out.A2 = A::real(0.0);
  out.x2_origin = A::set(0.0);
  switch (outflow) {
    case OutflowType::semi_infinite:
      // Only the decaying mode is kept; the other is never formed, since far from the inlet its
      // exponential overflows and zero times infinity would be NaN.
      out.form = MobileForm::kOneMode;
      out.A1 = A::divide(A::set(inflow.q) * u_in, inflow.b1);
      break;
    case OutflowType::zero_gradient:
    case OutflowType::fixed_concentration: {
      out.form = MobileForm::kTwoModes;
      const double L = problem.boundary.L;
      const Cplx u_out = outflow == OutflowType::fixed_concentration
                             ? A::divide(A::real(problem.boundary.CL), p) - out.cp
                             : A::real(0.0);
      Amplitudes<A> a = direct_amplitudes<A>(outflow, inflow, out.r1, out.r2, u_in, u_out, L);
      // Large flux coefficients can overflow the direct products below the exponent bound.
      const auto direct =
          A::both(A::is_not(A::gt(A::set(L) * out.r2.re, A::set(kLargestDirectExponent))),
                  A::both(A::both(A::is_finite(a.A1.re), A::is_finite(a.A1.im)),
                          A::both(A::is_finite(a.A2.re), A::is_finite(a.A2.im))));
      if (!A::all(direct)) {
        const Amplitudes<A> scaled =
            scaled_amplitudes<A>(outflow, inflow, out.r1, out.r2, u_in, u_out, L);
        a = {A::select(direct, a.A1, scaled.A1), A::select(direct, a.A2, scaled.A2)};
        out.x2_origin = A::select(direct, A::set(0.0), A::set(L));
      }
      out.A1 = a.A1;
      out.A2 = a.A2;
      break;
    }
  }
  return out;
}

}  // namespace modes
}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
