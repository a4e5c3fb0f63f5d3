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
// - a source that varies in depth (an initial profile; a parent's decay feeding a daughter)
//   through a BasicDepthSource N e^(mu x) (particular_term) or a step of the sources at a depth
//   (particular_step; values given in layers): region_terms lists the problem's in its `depth`
//   and `jumps`. Their particular solutions' values and slopes at 0 and L enter the boundary
//   conditions (depth_modes), and transformed_at adds them, and the local immobile Eim(x), at x.
// A new term is a new case in one of these functions (and its values in the problem); the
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
HWY_INLINE Sources<A> uniform_sources(const ModelParameters& m, const RegionCoefficients& c,
                                      const InitialValues& initial,
                                      const SourceConditions& production, typename A::Cplx p,
                                      typename A::Cplx mobile_site_rate,
                                      typename A::Cplx immobile_site_rate) {
  using Cplx = typename A::Cplx;
  Sources<A> out{
      A::real(c.am * initial.CM0) +
          A::divide(A::real(initial.SM20 * m.RHOb * m.f * m.km2), mobile_site_rate),
      A::real(c.aim * initial.CIM0) +
          A::divide(A::real(initial.SIM20 * m.RHOb * (1.0 - m.f) * m.kim2), immobile_site_rate)};
  if (production.any()) {
    const Cplx mobile = A::real(c.theta_m * production.GM + c.rho_m * production.GM1) +
                        A::divide(A::real(c.rho_m * m.km2 * production.GM2), mobile_site_rate);
    const Cplx immobile =
        A::real(c.theta_im * production.GIM + c.rho_im * production.GIM1) +
        A::divide(A::real(c.rho_im * m.kim2 * production.GIM2), immobile_site_rate);
    out.Nm = out.Nm + A::divide(mobile, p);
    out.Nim = out.Nim + A::divide(immobile, p);
  }
  return out;
}

// The sources that vary in depth of the initial profiles: each phase's exponential part enters
// its region's source as its uniform value does (uniform_sources), times e^(-lambda x).
template <class A>
HWY_INLINE void profile_sources(const ModelParameters& m, const InitialProfiles& profiles,
                                double am, double aim, typename A::Cplx mobile_site_rate,
                                typename A::Cplx immobile_site_rate,
                                LaneVector<BasicDepthSource<typename A::Cplx>>& out) {
  using Cplx = typename A::Cplx;
  const Cplx zero = A::real(0.0);
  const auto add = [&](const ExponentialProfile& e, Cplx Nm, Cplx Nim) {
    if (e.any()) out.push_back({Nm, Nim, A::real(-e.lambda)});
  };
  add(profiles.CM0, A::real(am * profiles.CM0.Cb), zero);
  add(profiles.CIM0, zero, A::real(aim * profiles.CIM0.Cb));
  add(profiles.SM20, A::divide(A::real(profiles.SM20.Cb * m.RHOb * m.f * m.km2), mobile_site_rate),
      zero);
  add(profiles.SIM20, zero,
      A::divide(A::real(profiles.SIM20.Cb * m.RHOb * (1.0 - m.f) * m.kim2), immobile_site_rate));
}

// |re| + |im|.
template <class A>
HWY_INLINE typename A::Real size_of(typename A::Cplx z) {
  return A::abs(z.re) + A::abs(z.im);
}

// Where the particular solution's denominator is within this many roundings of its terms' size,
// mu is taken for a root of the mobile equation: the limit form replaces the quotient.
inline constexpr double kResonantRoundings = 64.0 * 2.220446049250313e-16;

// The particular solution of N e^(mu x) in theta_m D c'' - Q c' - Wm c = -F e^(mu x), F = Nm +
// alpha Nim / Gim: K = F / (Wm - theta_m D mu^2 + Q mu), or where that denominator vanishes (mu
// a root), c = Kx x e^(mu x) with Kx = F / (Q - 2 theta_m D mu).
template <class A>
HWY_INLINE BasicParticularTerm<typename A::Cplx> particular_term(
    const BasicDepthSource<typename A::Cplx>& source, typename A::Cplx Wm, typename A::Cplx Gim,
    double alpha, double theta_m_D, double Q) {
  using Cplx = typename A::Cplx;
  const Cplx Eim = A::divide(source.Nim, Gim);
  const Cplx F = source.Nm + A::set(alpha) * Eim;
  const Cplx mu2 = source.mu * source.mu;
  const Cplx denominator = Wm - A::set(theta_m_D) * mu2 + A::set(Q) * source.mu;
  const typename A::Real terms = size_of<A>(Wm) + A::set(theta_m_D) * size_of<A>(mu2) +
                                 A::set(std::fabs(Q)) * size_of<A>(source.mu);
  const auto resonant = A::le(size_of<A>(denominator), A::set(kResonantRoundings) * terms);
  const Cplx zero = A::real(0.0);
  BasicParticularTerm<Cplx> out;
  out.mu = source.mu;
  out.Eim = Eim;
  out.K = A::select(resonant, zero, A::divide(F, denominator));
  out.Kx = zero;
  if (!A::all(A::is_not(resonant))) {
    out.Kx =
        A::select(resonant, A::divide(F, A::real(Q) - A::set(2.0 * theta_m_D) * source.mu), zero);
  }
  return out;
}

// The particular solution of a step of the sources at depth a (see BasicParticularStep): value
// and slope continuous at a, r1 the mode decaying with x.
template <class A>
HWY_INLINE BasicParticularStep<typename A::Cplx> particular_step(
    double a, typename A::Cplx dNm, typename A::Cplx dNim, typename A::Cplx Wm,
    typename A::Cplx Gim, double alpha, typename A::Cplx r1, typename A::Cplx r2) {
  using Cplx = typename A::Cplx;
  BasicParticularStep<Cplx> out;
  out.a = a;
  out.Eim = A::divide(dNim, Gim);
  out.c = A::divide(dNm + A::set(alpha) * out.Eim, Wm);
  const Cplx difference = r1 - r2;
  out.A = A::divide(r2, difference);
  out.B = A::divide(r1, difference);
  return out;
}

// The particular solutions' value and slope at x = 0 and x = L, which enter the boundary
// conditions.
template <class A>
struct ParticularEnds {
  typename A::Cplx value0, slope0, valueL, slopeL;
};

template <class A>
HWY_INLINE typename A::Cplx exp_per_lane(typename A::Cplx z) {
  return A::per_lane(z, [](Complex v) { return complex_exp(v); });
}

template <class A>
HWY_INLINE ParticularEnds<A> particular_ends(
    const LaneVector<BasicParticularTerm<typename A::Cplx>>& terms,
    const LaneVector<BasicParticularStep<typename A::Cplx>>& steps, typename A::Cplx r1,
    typename A::Cplx r2, double L, bool finite) {
  using Cplx = typename A::Cplx;
  ParticularEnds<A> out{A::real(0.0), A::real(0.0), A::real(0.0), A::real(0.0)};
  for (const BasicParticularTerm<Cplx>& t : terms) {
    out.value0 = out.value0 + t.K;
    out.slope0 = out.slope0 + t.mu * t.K + t.Kx;
    if (finite) {
      const Cplx e = exp_per_lane<A>(A::set(L) * t.mu);
      const Cplx amplitude = t.K + A::set(L) * t.Kx;
      out.valueL = out.valueL + amplitude * e;
      out.slopeL = out.slopeL + (t.mu * amplitude + t.Kx) * e;
    }
  }
  for (const BasicParticularStep<Cplx>& s : steps) {
    // At x = 0 above the step (a > 0), at L below it.
    const Cplx above = s.c * s.B * exp_per_lane<A>(A::set(-s.a) * r2);
    out.value0 = out.value0 + above;
    out.slope0 = out.slope0 + r2 * above;
    if (finite) {
      const Cplx below = s.c * s.A * exp_per_lane<A>(A::set(L - s.a) * r1);
      out.valueL = out.valueL + s.c + below;
      out.slopeL = out.slopeL + r1 * below;
    }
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
  const RegionCoefficients c = region_coefficients(m);
  out.theta_m = c.theta_m;
  const double theta_im = c.theta_im;
  const double am = c.am;
  const double aim = c.aim;

  // Without an immobile region the exchange must still cancel exactly: alpha = 1 makes Gim = 1
  // whatever ALFA is (ALFA = 0 would otherwise divide zero by zero).
  out.immobile_is_zero = immobile_region_is_empty(m);
  out.alpha = out.immobile_is_zero ? 1.0 : m.ALFA;
  const double alpha = out.alpha;

  // Immobile region.
  const Cplx immobile_site_rate = p + A::real(m.kim2) + A::real(m.LIM2);
  const Cplx storage = A::set(aim) * p;
  const Cplx water_decay = A::real(theta_im * m.LIM);
  const Cplx site_decay = A::real(c.instant_im * m.LIM1);
  const Cplx sites =
      A::divide(A::set(c.sites_im * m.kim2) * (p + A::real(m.LIM2)), immobile_site_rate);
  out.Gim = A::real(alpha) + storage + water_decay + site_decay + sites;

  // Mobile region.
  const Cplx mobile_site_rate = p + A::real(m.km2) + A::real(m.LM2);
  const Sources<A> sources = uniform_sources<A>(m, c, problem.initial, problem.sources, p,
                                                mobile_site_rate, immobile_site_rate);
  out.Nim = sources.Nim;
  out.Eim = A::divide(out.Nim, out.Gim);
  out.Wm = A::set(am) * p + A::real(out.theta_m * m.LM) + A::real(c.instant_m * m.LM1) +
           A::divide(A::set(c.sites_m * m.km2) * (p + A::real(m.LM2)), mobile_site_rate);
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
  if (problem.profiles.any()) {
    profile_sources<A>(m, problem.profiles, am, aim, mobile_site_rate, immobile_site_rate,
                       out.depth);
  }
  // A step in depth of the values given in layers changes the sources below it as the same
  // change of uniform values would.
  for (const DepthStep& step : problem.steps) {
    const Sources<A> jump = uniform_sources<A>(m, c, step.initial, step.sources, p,
                                               mobile_site_rate, immobile_site_rate);
    out.jumps.push_back({step.depth, jump.Nm, jump.Nim});
  }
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

// The amplitudes where sources vary in depth: the inlet row b1 A1 + b2 A2 = rhs_in, the outlet
// row (value at L, or slope at L for a zero gradient) = rhs_out; direct, or divided through by
// z2 = e^(r2 L) as scaled_amplitudes does.
template <class A>
HWY_INLINE Amplitudes<A> depth_amplitudes(OutflowType outflow, const InflowFactors<A>& in,
                                          typename A::Cplx r1, typename A::Cplx r2,
                                          typename A::Cplx rhs_in, typename A::Cplx rhs_out,
                                          double L, bool scaled) {
  using Cplx = typename A::Cplx;
  const Cplx z1 = exp_per_lane<A>(A::set(L) * r1);
  const bool slope = outflow == OutflowType::zero_gradient;
  const Cplx m21 = slope ? r1 * z1 : z1;
  if (!scaled) {
    const Cplx z2 = exp_per_lane<A>(A::set(L) * r2);
    const Cplx m22 = slope ? r2 * z2 : z2;
    const Cplx delta = in.b1 * m22 - in.b2 * m21;
    return {A::divide(rhs_in * m22 - in.b2 * rhs_out, delta),
            A::divide(in.b1 * rhs_out - m21 * rhs_in, delta)};
  }
  const Cplx ratio = exp_per_lane<A>(A::set(L) * (r1 - r2));  // z1 / z2
  const Cplx inverse_z2 = exp_per_lane<A>(A::negate(A::set(L) * r2));
  const Cplx m22 = slope ? r2 : A::real(1.0);
  const Cplx delta = in.b1 * m22 - in.b2 * (slope ? r1 * ratio : ratio);
  return {A::divide(rhs_in * m22 - in.b2 * rhs_out * inverse_z2, delta),
          A::divide(in.b1 * rhs_out - m21 * rhs_in, delta)};
}

// The amplitudes of laplace_modes where sources vary in depth: the particular solution's value
// and slope at the boundaries enter their conditions, Q C - flag theta_m D C' = Q H at the inlet
// and the value (fixed concentration) or the slope (zero gradient) at L.
template <class A, class Modes>
HWY_INLINE void depth_modes(const TransportProblem& problem, typename A::Cplx p,
                            const InflowFactors<A>& inflow, double inflow_flag, Modes& out) {
  using Cplx = typename A::Cplx;
  const ModelParameters& m = problem.model;
  const OutflowType outflow = problem.boundary.outflow;
  const double L = problem.boundary.L;
  const bool finite = outflow != OutflowType::semi_infinite;
  const ParticularEnds<A> ends =
      particular_ends<A>(out.particular, out.steps, out.r1, out.r2, L, finite);
  const double beta = std::fabs(m.Q) > 0.0 || inflow_flag > 0.0
                          ? inflow_flag * region_coefficients(m).theta_m * m.D
                          : 0.0;
  const Cplx rhs_in =
      A::set(inflow.q) * (out.H - out.cp - ends.value0) + A::set(beta) * ends.slope0;
  if (!finite) {
    out.form = MobileForm::kOneMode;
    out.A1 = A::divide(rhs_in, inflow.b1);
    return;
  }
  out.form = MobileForm::kTwoModes;
  const Cplx rhs_out = outflow == OutflowType::fixed_concentration
                           ? A::divide(A::real(problem.boundary.CL), p) - out.cp - ends.valueL
                           : A::negate(ends.slopeL);
  Amplitudes<A> a = depth_amplitudes<A>(outflow, inflow, out.r1, out.r2, rhs_in, rhs_out, L, false);
  const auto direct =
      A::both(A::is_not(A::gt(A::set(L) * out.r2.re, A::set(kLargestDirectExponent))),
              A::both(A::both(A::is_finite(a.A1.re), A::is_finite(a.A1.im)),
                      A::both(A::is_finite(a.A2.re), A::is_finite(a.A2.im))));
  if (!A::all(direct)) {
    const Amplitudes<A> scaled =
        depth_amplitudes<A>(outflow, inflow, out.r1, out.r2, rhs_in, rhs_out, L, true);
    a = {A::select(direct, a.A1, scaled.A1), A::select(direct, a.A2, scaled.A2)};
    out.x2_origin = A::select(direct, A::set(0.0), A::set(L));
  }
  out.A1 = a.A1;
  out.A2 = a.A2;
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
  for (const BasicDepthSource<Cplx>& source : terms.depth) {
    out.particular.push_back(
        particular_term<A>(source, out.Wm, out.Gim, terms.alpha, theta_m * m.D, m.Q));
  }
  for (const BasicSourceStep<Cplx>& jump : terms.jumps) {
    out.steps.push_back(particular_step<A>(jump.a, jump.Nm, jump.Nim, out.Wm, out.Gim, terms.alpha,
                                           out.r1, out.r2));
  }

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
  const OutflowType outflow = problem.boundary.outflow;
  out.A2 = A::real(0.0);
  out.x2_origin = A::set(0.0);
  if (!out.particular.empty() || !out.steps.empty()) {
    depth_modes<A>(problem, p, inflow, inflow_flag, out);
    return out;
  }
  const Cplx u_in = out.H - out.cp;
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
