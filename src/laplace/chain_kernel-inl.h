// The Laplace-domain solution of a decay chain at one Laplace variable, written once over an
// arithmetic type (laplace/arithmetic.h), as modes_kernel-inl.h is; include after hwy/highway.h.
//
// Member j's phases in the transformed domain are sums of modes, each a polynomial in x times
// e^(mu (x - origin)): its own two characteristic modes and the particular solutions of its
// parent's modes. Where the parent decays (in each phase, times the yield) the member is formed in
// the same phase; its immobile water and both kinds of sites are local in x, so each of the
// parent's modes forces the member's mobile equation
//   theta_m D c'' - Q c' - Wm c = -(Fm + alpha Fim / Gim)
// with the same exponential, and the member's particular solution of it is that exponential times
// a polynomial: of the same degree, or one more where mu is a root of the member's own equation
// (the limit form of the quotient where parent and member share a reaction function). The
// uniform sources (initial values, production, the parent's uniform part) are the mode mu = 0.
// The member's own modes then meet the inlet and outlet conditions with the particular
// solution's value and slope there.
//
// A growing mode (Re mu > 0, the outlet's) is kept as e^(mu (x - L)), so that nothing overflows
// however sharp the front.

// Per-target include guard, as Highway's own -inl headers have it.
#if defined(TAVO_LAPLACE_CHAIN_KERNEL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAVO_LAPLACE_CHAIN_KERNEL_INL_H_
#undef TAVO_LAPLACE_CHAIN_KERNEL_INL_H_
#else
#define TAVO_LAPLACE_CHAIN_KERNEL_INL_H_
#endif

#include <hwy/highway.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "deck/chain_member.h"
#include "laplace/arithmetic.h"
#include "laplace/chain_transform.h"
#include "laplace/complex.h"
#include "laplace/modes_kernel-inl.h"
#include "model/chain_problem.h"

HWY_BEFORE_NAMESPACE();
namespace tavo {
namespace HWY_NAMESPACE {
namespace chain {

// Powers of x a mode's polynomial may hold: one more per member whose reaction function equals
// its parent's.
inline constexpr std::size_t kPowers = kMaxChainMembers;

template <class A>
using Poly = std::array<typename A::Cplx, kPowers>;

// One mode of a member: each phase's polynomial in x times e^(mu (x - origin)).
template <class A>
struct Mode {
  typename A::Cplx mu;
  double origin = 0;
  bool uniform = false;    // mu = 0: the uniform sources' mode
  std::size_t powers = 1;  // coefficients in use
  Poly<A> c, cim, s2, sim2;
  // A divided mode: its coefficients (one power) times u phi1(delta u) e^(mu u), u = x - origin,
  // phi1(z) = (e^z - 1) / z; that is (e^((mu + delta) u) - e^(mu u)) / delta, the particular
  // solution of a parent's mode whose exponent mu + delta lies near the member's root mu, formed
  // without the cancellation of the two exponentials (and x e^(mu u) where they coincide).
  bool divided = false;
  typename A::Cplx delta;
};

// Whether phi1 below takes its series at z: |Re z| + |Im z| < 0.5.
template <class A>
HWY_INLINE typename A::Mask phi1_by_series(typename A::Cplx z) {
  return A::lt(A::abs(z.re) + A::abs(z.im), A::set(0.5));
}

// sum z^k / (k + 1)!: 24 terms leave 0.5^24 / 25! far below a rounding.
template <class A>
HWY_INLINE typename A::Cplx phi1_series(typename A::Cplx z) {
  typename A::Cplx sum = A::real(1.0 / 25.0);
  for (int k = 24; k >= 1; --k) sum = A::real(1.0) + A::set(1.0 / (k + 1.0)) * (z * sum);
  return sum;
}

// (e^z - 1) / z, without cancellation near z = 0.
inline Complex phi1(Complex z) {
  if (phi1_by_series<ScalarOps>(z)) return phi1_series<ScalarOps>(z);
  return complex_divide(complex_exp(z) - real(1.0), z);
}

// phi1 of each lane: the series side by side where every lane takes it, else lane by lane.
template <class A>
HWY_INLINE typename A::Cplx phi1_lanes(typename A::Cplx z) {
  if (A::all(phi1_by_series<A>(z))) return phi1_series<A>(z);
  return A::per_lane(z, [](Complex v) { return phi1(v); });
}

// e^w of each lane: at a mode's own origin w is zero (the mode's value there is its
// coefficient), and e^(+-0 +- 0i) is exactly 1 +- 0i without a call.
template <class A>
HWY_INLINE typename A::Cplx exp_or_one(typename A::Cplx w) {
  return A::per_lane(w, [](Complex v) {
    return v.re == 0.0 && v.im == 0.0 ? Complex{1.0, v.im} : complex_exp(v);
  });
}

// A parent's exponent this close to one of the member's roots, relative to the root, makes a
// divided mode there.
inline constexpr double kNearRoot = 0.25;

// The polynomial q with e^(mu x) q(x) a particular solution of theta_m D c'' - Q c' - Wm c =
// -F(x) e^(mu x): with P(mu) = theta_m D mu^2 - Q mu - Wm and P' = 2 theta_m D mu - Q,
// theta_m D q'' + P' q' + P q = -F, solved from the highest power down. Where P(mu) vanishes
// (mu a root) q is one degree higher and has no constant term. Returns the powers of q in use;
// `condition` is raised to the quotient's amplification, the size of P's terms over P's: where mu
// comes near a root without reaching it, q and the member's own mode nearly cancel by as much.
template <class A>
HWY_INLINE std::size_t particular_polynomial(const Poly<A>& F, std::size_t powers,
                                             typename A::Cplx mu, typename A::Cplx Wm,
                                             double theta_m_D, double Q, Poly<A>& q,
                                             typename A::Real& condition) {
  using Cplx = typename A::Cplx;
  const Cplx mu2 = mu * mu;
  const Cplx P = A::set(theta_m_D) * mu2 - A::set(Q) * mu - Wm;
  const Cplx slope = A::set(2.0 * theta_m_D) * mu - A::real(Q);
  const typename A::Real terms = modes::size_of<A>(Wm) +
                                 A::set(theta_m_D) * modes::size_of<A>(mu2) +
                                 A::set(std::fabs(Q)) * modes::size_of<A>(mu);
  const auto resonant = A::le(modes::size_of<A>(P), A::set(modes::kResonantRoundings) * terms);
  condition = A::max(condition, A::select(resonant, A::set(1.0), terms / modes::size_of<A>(P)));
  const Cplx zero = A::real(0.0);
  Poly<A> plain, limit;
  plain.fill(zero);
  limit.fill(zero);
  for (std::size_t k = powers; k-- > 0;) {
    Cplx sum = F[k];
    if (k + 1 < kPowers) sum = sum + A::set(static_cast<double>(k + 1)) * slope * plain[k + 1];
    if (k + 2 < kPowers) {
      sum = sum + A::set(theta_m_D * static_cast<double>((k + 2) * (k + 1))) * plain[k + 2];
    }
    plain[k] = A::negate(A::divide(sum, P));
  }
  const bool any_resonant = !A::all(A::is_not(resonant));
  const std::size_t limit_powers = powers + 1 < kPowers ? powers + 1 : kPowers;
  if (any_resonant) {
    for (std::size_t k = limit_powers - 1; k-- > 0;) {
      Cplx sum = F[k];
      if (k + 2 < kPowers) {
        sum = sum + A::set(theta_m_D * static_cast<double>((k + 2) * (k + 1))) * limit[k + 2];
      }
      limit[k + 1] = A::negate(A::divide(sum, A::set(static_cast<double>(k + 1)) * slope));
    }
  }
  for (std::size_t k = 0; k < kPowers; ++k) {
    q[k] = any_resonant ? A::select(resonant, limit[k], plain[k]) : plain[k];
  }
  return any_resonant ? limit_powers : powers;
}

// A mode's polynomial and its x-derivative at x, times e^(mu (x - origin) + p shift).
template <class A>
struct ModeValue {
  typename A::Cplx value, slope;
};

template <class A>
HWY_INLINE typename A::Cplx polynomial_at(const Poly<A>& q, std::size_t powers, double x) {
  typename A::Cplx sum = A::real(0.0);
  for (std::size_t k = powers; k-- > 0;) sum = A::set(x) * sum + q[k];
  return sum;
}

template <class A>
HWY_INLINE typename A::Cplx derivative_at(const Poly<A>& q, std::size_t powers, double x) {
  typename A::Cplx sum = A::real(0.0);
  for (std::size_t k = powers; k-- > 1;) {
    sum = A::set(x) * sum + A::set(static_cast<double>(k)) * q[k];
  }
  return sum;
}

template <class A>
HWY_INLINE ModeValue<A> mode_at(const Mode<A>& m, const Poly<A>& q, typename A::Cplx p, double x,
                                double shift) {
  using Cplx = typename A::Cplx;
  const Cplx e = exp_or_one<A>(A::set(x - m.origin) * m.mu + A::set(shift) * p);
  if (m.divided) {
    // d/du of u phi1(delta u) e^(mu u) is (e^(delta u) + mu u phi1(delta u)) e^(mu u).
    const double u = x - m.origin;
    const Cplx f = A::set(u) * A::per_lane(A::set(u) * m.delta, [](Complex z) { return phi1(z); });
    const Cplx grown = A::real(1.0) + m.delta * f;  // e^(delta u)
    return {q[0] * f * e, q[0] * (grown + m.mu * f) * e};
  }
  const Cplx value = polynomial_at<A>(q, m.powers, x);
  const Cplx slope = derivative_at<A>(q, m.powers, x) + m.mu * value;
  return {value * e, slope * e};
}

// What a member's modes are formed for: the inflow transform of each member (H[k]) and, when
// `sources`, the uniform sources (initial values, production) and the outlet concentrations.
template <class A>
struct Causes {
  const typename A::Cplx* H = nullptr;  // one per member
  bool sources = true;
};

// Storage chain_modes works in, kept by a caller from call to call (modes are large).
template <class A>
struct ChainScratch {
  std::vector<Mode<A>> forced, particular;
  std::vector<std::array<Poly<A>, 4>> forcing;
};

// The modes of every member up to and including `last` at p, member by member: out[j] those of
// member j (a member's modes hold its ancestors', so one call gives every member's values).
// `condition` is the largest amplification of a particular solution on the way (see
// particular_polynomial), 1 when none amplifies: the values carry the rounding of their terms
// times it.
template <class A>
HWY_INLINE void chain_modes(const ChainProblem& chain, std::size_t last, typename A::Cplx p,
                            const Causes<A>& causes, std::vector<std::vector<Mode<A>>>& out,
                            typename A::Real& condition, ChainScratch<A>& scratch) {
  using Cplx = typename A::Cplx;
  out.resize(last + 1);
  condition = A::set(1.0);
  for (std::size_t j = 0; j <= last; ++j) {
    const TransportProblem& problem = chain.members[j];
    const ModelParameters& m = problem.model;
    const RegionCoefficients coefficients = region_coefficients(m);
    const double theta_m = coefficients.theta_m, theta_im = coefficients.theta_im;
    const double theta_m_D = theta_m * m.D;
    const double rho_m = coefficients.rho_m, rho_im = coefficients.rho_im;
    const BasicRegionTerms<Cplx> terms = modes::region_terms<A>(problem, p, ExchangeForm::kExact);
    const double alpha = terms.alpha;
    const Cplx Gim = terms.Gim, Wm = terms.Wm;
    const Cplx mobile_site_rate = p + A::real(m.km2) + A::real(m.LM2);
    const Cplx immobile_site_rate = p + A::real(m.kim2) + A::real(m.LIM2);
    const double sites_m = m.km2 * (1.0 - m.FM) * m.KM;      // s2 formed per unit c
    const double sites_im = m.kim2 * (1.0 - m.FIM) * m.KIM;  // sim2 formed per unit cim

    // The uniform mode of the member's own sources; the parent's modes follow.
    std::vector<Mode<A>>& forced = scratch.forced;
    forced.clear();
    Mode<A> uniform;
    uniform.mu = A::real(0.0);
    uniform.uniform = true;
    const Cplx zero = A::real(0.0);
    uniform.c.fill(zero);
    uniform.cim.fill(zero);
    uniform.s2.fill(zero);
    uniform.sim2.fill(zero);
    // Forcing of each phase: Fm, Fim the regions' sources; Fs, Fsi what the sites gain directly.
    std::vector<std::array<Poly<A>, 4>>& forcing = scratch.forcing;
    forcing.clear();
    std::array<Poly<A>, 4> own{};
    for (Poly<A>& q : own) q.fill(zero);
    if (causes.sources) {
      own[0][0] = terms.Nm;
      own[1][0] = terms.Nim;
      own[2][0] = A::real(problem.initial.SM20) + A::divide(A::real(problem.sources.GM2), p);
      own[3][0] = A::real(problem.initial.SIM20) + A::divide(A::real(problem.sources.GIM2), p);
    }
    forced.push_back(uniform);
    forcing.push_back(own);
    if (j > 0) {
      const std::vector<Mode<A>>& parent = out[j - 1];
      const ModelParameters& q = chain.members[j - 1].model;
      const double y = chain.yields[j];
      // Per unit of the parent's water and site concentrations: its decay in each phase.
      const double water_m = y * (theta_m * q.LM + rho_m * q.FM * q.KM * q.LM1);
      const double water_im = y * (theta_im * q.LIM + rho_im * q.FIM * q.KIM * q.LIM1);
      const double site_m = y * q.LM2;
      const double site_im = y * q.LIM2;
      for (const Mode<A>& from : parent) {
        std::array<Poly<A>, 4> f{};
        for (std::size_t k = 0; k < kPowers; ++k) {
          const bool used = k < from.powers;
          f[2][k] = used ? A::set(site_m) * from.s2[k] : zero;
          f[3][k] = used ? A::set(site_im) * from.sim2[k] : zero;
          // The sites' gain reaches the water through the sites' exchange.
          f[0][k] = used ? A::set(water_m) * from.c[k] +
                               A::divide(A::set(rho_m * m.km2) * f[2][k], mobile_site_rate)
                         : zero;
          f[1][k] = used ? A::set(water_im) * from.cim[k] +
                               A::divide(A::set(rho_im * m.kim2) * f[3][k], immobile_site_rate)
                         : zero;
        }
        if (from.uniform) {
          // The parent's uniform part joins the member's own.
          for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t k = 0; k < kPowers; ++k) forcing[0][i][k] = forcing[0][i][k] + f[i][k];
          }
          forced[0].powers = std::max(forced[0].powers, from.powers);
          continue;
        }
        // Only the shape of the parent's mode: its coefficients come from the forcing.
        Mode<A>& mode = forced.emplace_back();
        mode.mu = from.mu;
        mode.origin = from.origin;
        mode.powers = from.powers;
        mode.divided = from.divided;
        mode.delta = from.delta;
        forcing.push_back(f);
      }
    }

    // The member's own modes: roots of theta_m D r^2 - Q r - Wm = 0, each without cancellation.
    const Cplx S = A::per_lane(A::real(m.Q * m.Q) + A::set(4.0 * theta_m_D) * Wm,
                               [](Complex z) { return complex_power(z, 0.5); });
    const Cplx sum = A::real(m.Q) + S;
    const Cplx r1 = A::divide(A::set(-2.0) * Wm, sum);
    const Cplx r2 = A::divide(sum, A::real(2.0 * theta_m_D));

    // Particular solutions: c from the mobile equation, then the local phases.
    const Cplx alpha_over_Gim = A::divide(A::real(alpha), Gim);
    std::vector<Mode<A>>& particular = scratch.particular;
    particular.clear();
    // The local phases of a mode whose c is set, with the forcing f of the same shape.
    // Powers beyond the mode's are zero in c and f alike.
    const auto local_phases = [&](Mode<A>& mode, const std::array<Poly<A>, 4>& f) {
      for (std::size_t k = 0; k < kPowers; ++k) {
        if (k >= mode.powers) {
          mode.cim[k] = mode.s2[k] = mode.sim2[k] = zero;
          continue;
        }
        mode.cim[k] = A::divide(f[1][k] + A::set(alpha) * mode.c[k], Gim);
        mode.s2[k] = A::divide(f[2][k] + A::set(sites_m) * mode.c[k], mobile_site_rate);
        mode.sim2[k] = A::divide(f[3][k] + A::set(sites_im) * mode.cim[k], immobile_site_rate);
      }
    };
    // A new particular mode of the shape of `from`, its coefficients zero (a reference valid
    // until the next mode is added).
    const auto blank = [&](const Mode<A>& from) -> Mode<A>& {
      Mode<A>& mode = particular.emplace_back();
      mode.mu = from.mu;
      mode.origin = from.origin;
      mode.uniform = from.uniform;
      mode.powers = from.powers;
      mode.divided = from.divided;
      mode.delta = from.delta;
      mode.c.fill(zero);
      mode.cim.fill(zero);
      mode.s2.fill(zero);
      mode.sim2.fill(zero);
      return mode;
    };
    std::array<Poly<A>, 4> none;
    for (Poly<A>& q : none) q.fill(zero);
    // The polynomial solution of a plain mode.
    const auto polynomial = [&](const Mode<A>& from, const std::array<Poly<A>, 4>& f) {
      Poly<A> F;
      for (std::size_t k = 0; k < kPowers; ++k) F[k] = f[0][k] + alpha_over_Gim * f[1][k];
      Mode<A>& mode = blank(from);
      mode.divided = false;
      mode.powers =
          particular_polynomial<A>(F, mode.powers, mode.mu, Wm, theta_m_D, m.Q, mode.c, condition);
      local_phases(mode, f);
    };
    // 1 / (-P(m)) and whether m lies near a root, where P(m) = theta_m D m^2 - Q m - Wm: within
    // a quarter of the root's size.
    const auto near_root = [&](Cplx mu) {
      const auto close = [&](Cplx r) {
        return A::all(A::le(modes::size_of<A>(mu - r), A::set(kNearRoot) * modes::size_of<A>(r)));
      };
      return close(r1) || close(r2);
    };
    const auto inverse = [&](Cplx mu) {
      return A::negate(
          A::divide(A::real(1.0), A::set(theta_m_D) * mu * mu - A::set(m.Q) * mu - Wm));
    };
    for (std::size_t i = 0; i < forced.size(); ++i) {
      const Mode<A>& mode = forced[i];
      const std::array<Poly<A>, 4>& f = forcing[i];
      const Cplx F = f[0][0] + alpha_over_Gim * f[1][0];
      if (!mode.uniform && !mode.divided && mode.powers == 1 && near_root(mode.mu)) {
        // F e^(mu u) near the root r: c = -F / (theta_m D (mu - r')) (e^(mu u) - e^(r u)) / (mu -
        // r), r' the other root, a divided mode at r; the local phases' own forcing stays at mu.
        const bool first =
            A::all(A::le(modes::size_of<A>(mode.mu - r1), modes::size_of<A>(mode.mu - r2)));
        const Cplx r = first ? r1 : r2, other = first ? r2 : r1;
        Mode<A>& at_root = blank(mode);
        at_root.mu = r;
        at_root.delta = mode.mu - r;
        at_root.divided = true;
        at_root.c[0] = A::negate(A::divide(F, A::set(theta_m_D) * (mode.mu - other)));
        local_phases(at_root, none);
        Mode<A>& rest = blank(mode);
        local_phases(rest, f);
        continue;
      }
      if (!mode.divided) {
        polynomial(mode, f);
        continue;
      }
      // A divided mode of the parent, (e^(m u) - e^(r u)) / delta with m = r + delta.
      const Cplx r = mode.mu, upper_mu = mode.mu + mode.delta;
      if (!near_root(r) && !near_root(upper_mu)) {
        // c = F (h(m) D + h[m, r] e^(r u)), h = 1 / (-P), h[m, r] its divided difference
        // (theta_m D (r + m) - Q) h(m) h(r).
        const Cplx hm = inverse(upper_mu), hr = inverse(r);
        Mode<A>& divided = blank(mode);
        divided.c[0] = F * hm;
        local_phases(divided, f);
        Mode<A>& plain = blank(mode);
        plain.divided = false;
        plain.c[0] = F * ((A::set(theta_m_D) * (r + upper_mu) - A::real(m.Q)) * hm * hr);
        local_phases(plain, none);
        continue;
      }
      // The member lies near the parent's roots too. Where they coincide the divided mode is
      // u e^(r u), a polynomial; otherwise its two exponentials are taken apart (their
      // cancellation, 1 / delta, is in the condition).
      if (A::all(A::both(A::eq(mode.delta.re, A::set(0.0)), A::eq(mode.delta.im, A::set(0.0))))) {
        Mode<A> shifted = mode;
        std::array<Poly<A>, 4> g = f;
        for (std::size_t n = 0; n < 4; ++n) {
          g[n][1] = f[n][0];
          g[n][0] = A::set(-mode.origin) * f[n][0];
        }
        shifted.powers = 2;
        polynomial(shifted, g);
        continue;
      }
      const Cplx inverse_delta = A::divide(A::real(1.0), mode.delta);
      condition = A::max(condition, modes::size_of<A>(r) * modes::size_of<A>(inverse_delta));
      std::array<Poly<A>, 4> g = f;
      for (Poly<A>& q : g) q[0] = q[0] * inverse_delta;
      Mode<A> upper = mode;
      upper.mu = upper_mu;
      polynomial(upper, g);
      for (Poly<A>& q : g) q[0] = A::negate(q[0]);
      polynomial(mode, g);
    }
    forced.swap(particular);

    // The particular solution's value and slope at the inlet and the outlet.
    const double L = problem.boundary.L;
    const OutflowType outflow = problem.boundary.outflow;
    const bool finite = outflow != OutflowType::semi_infinite;
    Cplx value0 = zero, slope0 = zero, valueL = zero, slopeL = zero;
    for (const Mode<A>& mode : forced) {
      const ModeValue<A> at0 = mode_at<A>(mode, mode.c, p, 0.0, 0.0);
      value0 = value0 + at0.value;
      slope0 = slope0 + at0.slope;
      if (finite) {
        const ModeValue<A> atL = mode_at<A>(mode, mode.c, p, L, 0.0);
        valueL = valueL + atL.value;
        slopeL = slopeL + atL.slope;
      }
    }

    const Cplx H = causes.H != nullptr ? causes.H[j] : zero;
    const bool flux_inlet = problem.boundary.inflow == InflowType::flux;
    // Inlet: b1 A1 + b2 e^(-r2 L) A2 = rhs_in, b = Q - theta_m D r (flux) or 1.
    Cplx b1 = A::real(1.0), b2 = A::real(1.0), rhs_in = H - value0;
    if (flux_inlet) {
      b1 = A::real(m.Q) - A::set(theta_m_D) * r1;
      b2 = A::real(m.Q) - A::set(theta_m_D) * r2;
      rhs_in = A::set(m.Q) * H - (A::set(m.Q) * value0 - A::set(theta_m_D) * slope0);
    }
    Cplx A1 = zero, A2 = zero;
    if (!finite) {
      A1 = A::divide(rhs_in, b1);
    } else {
      const Cplx z1 = modes::exp_per_lane<A>(A::set(L) * r1);             // e^(r1 L)
      const Cplx w2 = modes::exp_per_lane<A>(A::negate(A::set(L) * r2));  // e^(-r2 L)
      Cplx m21, m22, rhs_out;
      if (outflow == OutflowType::zero_gradient) {
        m21 = r1 * z1;
        m22 = r2;
        rhs_out = A::negate(slopeL);
      } else {
        m21 = z1;
        m22 = A::real(1.0);
        const Cplx CL = causes.sources ? A::divide(A::real(problem.boundary.CL), p) : zero;
        rhs_out = CL - valueL;
      }
      const Cplx m12 = b2 * w2;
      const Cplx det = b1 * m22 - m12 * m21;
      A1 = A::divide(rhs_in * m22 - m12 * rhs_out, det);
      A2 = A::divide(b1 * rhs_out - m21 * rhs_in, det);
    }
    const auto own_mode = [&](Cplx mu, double origin, Cplx amplitude) {
      Mode<A> mode;
      mode.mu = mu;
      mode.origin = origin;
      mode.c.fill(zero);
      mode.cim.fill(zero);
      mode.s2.fill(zero);
      mode.sim2.fill(zero);
      mode.c[0] = amplitude;
      mode.cim[0] = alpha_over_Gim * amplitude;
      mode.s2[0] = A::divide(A::set(sites_m) * amplitude, mobile_site_rate);
      mode.sim2[0] = A::divide(A::set(sites_im) * mode.cim[0], immobile_site_rate);
      forced.push_back(mode);
    };
    own_mode(r1, 0.0, A1);
    if (finite) own_mode(r2, L, A2);
    if (terms.immobile_is_zero) {
      for (Mode<A>& mode : forced) {
        mode.cim.fill(zero);
        mode.sim2.fill(zero);
      }
    }
    out[j].swap(forced);
  }
}

// Which of a member's modes a value sums: those that travel from the inlet (origin 0), whose
// delay can be taken out of their transform, or the others (the uniform mode and the outlet's).
enum class ModeGroup { kFromInlet, kStanding };

template <class A>
struct ChainValue {
  typename A::Cplx mobile, immobile;
};

// The member's transformed mobile and immobile concentrations at x from the modes of `group`,
// each multiplied by e^(p shift) (in its exponent).
template <class A>
HWY_INLINE ChainValue<A> chain_value(const std::vector<Mode<A>>& member_modes, typename A::Cplx p,
                                     double x, ModeGroup group, double shift) {
  using Cplx = typename A::Cplx;
  ChainValue<A> out{A::real(0.0), A::real(0.0)};
  for (const Mode<A>& mode : member_modes) {
    const bool from_inlet = !mode.uniform && mode.origin == 0.0;
    if (from_inlet != (group == ModeGroup::kFromInlet)) continue;
    const Cplx e = exp_or_one<A>(A::set(x - mode.origin) * mode.mu + A::set(shift) * p);
    if (mode.divided) {
      const double u = x - mode.origin;
      const Cplx f =
          A::set(u) * A::per_lane(A::set(u) * mode.delta, [](Complex z) { return phi1(z); }) * e;
      out.mobile = out.mobile + mode.c[0] * f;
      out.immobile = out.immobile + mode.cim[0] * f;
      continue;
    }
    out.mobile = out.mobile + polynomial_at<A>(mode.c, mode.powers, x) * e;
    out.immobile = out.immobile + polynomial_at<A>(mode.cim, mode.powers, x) * e;
  }
  return out;
}

// A scalar complex value in every lane.
template <class A>
HWY_INLINE typename A::Cplx broadcast(Complex z) {
  return A::complex(A::set(z.re), A::set(z.im));
}

// The exponent mu (x - origin) + 0 p of each of the node's exponents at x, whose exponential the
// classic method takes with the C library (exp_or_one).
template <class A, class Store>
HWY_INLINE void node_exponents(const ChainNode& node, typename A::Real x, Store&& store) {
  const typename A::Cplx none = broadcast<A>(0.0 * node.p);
  for (std::size_t e = 0; e < node.exponents.size(); ++e) {
    const ChainExponent& exponent = node.exponents[e];
    store(e, (x - A::set(exponent.origin)) * broadcast<A>(exponent.mu) + none);
  }
}

template <class A>
struct MemberValues {
  typename A::Cplx mobile, immobile, mobile_dx;
};

// Member `member`'s transformed mobile and immobile values and the mobile value's x-derivative
// at x, from the node's terms whose exponent is in `group`; exponential(i) is the value of
// e^(mu (x - origin) + p shift) for exponent i (unused outside the group).
template <class A, class Exponential>
HWY_INLINE MemberValues<A> member_values(const ChainNode& node, std::size_t member,
                                         typename A::Real x, ChainGroup group,
                                         Exponential&& exponential) {
  using Cplx = typename A::Cplx;
  MemberValues<A> out{A::real(0.0), A::real(0.0), A::real(0.0)};
  for (const ChainTerm& term : node.members[member]) {
    const ChainExponent& exponent = node.exponents[term.exponent];
    if (!in_group(exponent, group)) continue;
    const Cplx e = exponential(term.exponent);
    const Complex* c = node.coefficients.data() + term.at;
    const Complex* cim = c + term.powers;
    const Cplx mu = broadcast<A>(exponent.mu);
    if (term.divided) {
      // d/du of u phi1(delta u) e^(mu u) is (e^(delta u) + mu u phi1(delta u)) e^(mu u).
      const typename A::Real u = x - A::set(exponent.origin);
      const Cplx delta = broadcast<A>(term.delta);
      const Cplx f = u * phi1_lanes<A>(u * delta);
      const Cplx grown = A::real(1.0) + delta * f;
      out.mobile = out.mobile + broadcast<A>(c[0]) * (f * e);
      out.immobile = out.immobile + broadcast<A>(cim[0]) * (f * e);
      out.mobile_dx = out.mobile_dx + broadcast<A>(c[0]) * ((grown + mu * f) * e);
      continue;
    }
    Cplx value = A::real(0.0), immobile = A::real(0.0), slope = A::real(0.0);
    for (std::size_t k = term.powers; k-- > 0;) {
      value = x * value + broadcast<A>(c[k]);
      immobile = x * immobile + broadcast<A>(cim[k]);
      if (k >= 1) slope = x * slope + broadcast<A>(static_cast<double>(k) * c[k]);
    }
    out.mobile = out.mobile + value * e;
    out.immobile = out.immobile + immobile * e;
    out.mobile_dx = out.mobile_dx + (slope + mu * value) * e;
  }
  return out;
}

}  // namespace chain
}  // namespace HWY_NAMESPACE
}  // namespace tavo
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
