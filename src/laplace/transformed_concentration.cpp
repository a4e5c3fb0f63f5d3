// The scalar instances of the Laplace-domain kernels (modes_kernel-inl.h), in the build's
// baseline namespace.
#include "laplace/transformed_concentration.h"

#include <hwy/highway.h>

#include <cmath>
#include <cstddef>

#include "laplace/modes_kernel-inl.h"

namespace tavo {

namespace {

// PHI and f this close to 1 mean the immobile region holds neither water nor sorbent.
constexpr double kNearOne = 1e-10;

// Strict comparison: a value exactly 1e-10 from 1 does not count as near, while 1 + 2e-11 does.
bool near_one(double v) {
  return std::fabs(v - 1.0) < kNearOne;
}

}  // namespace

// Both conditions must hold; PHI at 1 with f at 0.5 still leaves sorbent, so the region is not
// empty.
bool immobile_region_is_empty(const ModelParameters& m) {
  return near_one(m.PHI) && near_one(m.f);
}

namespace {

namespace kernel = HWY_NAMESPACE::modes;

// e^(-start gamma), the real factor of complex_exp(start * negate(p)) for p = gamma + i y.
double delay_factor(double start, double gamma) {
  // The exponent is formed as start times negated gamma; for start 2 and gamma 0.5 this gives
  // e^-1.
  return std::exp(start * -gamma);
}

}  // namespace

// Scalar instance of the kernel; the header defaults form to kAsWritten, the classic solution's
// bits.
RegionTerms region_terms(const TransportProblem& problem, Complex p, ExchangeForm form) {
  return kernel::region_terms<ScalarOps>(problem, p, form);
}

Complex inflow_term(const InflowStep& term, Complex p) {
  return kernel::inflow_term<ScalarOps>(term, p);
}

Complex inflow_term(const InflowTerm& term, Complex p) {
  return kernel::inflow_term<ScalarOps>(term, p);
}

// Each call recomputes e^(-start re p) for every inflow term on demand; the InflowDelays overload
// reads these factors precomputed instead.
LaplaceModes laplace_modes(const TransportProblem& problem, Complex p, double t) {
  return kernel::laplace_modes<ScalarOps>(
      problem, p, t, [&](std::size_t i) { return delay_factor(inflow_start(problem, i), p.re); });
}

double inflow_start(const TransportProblem& problem, std::size_t i) {
  const std::vector<InflowStep>& steps = problem.histogram.steps;
  // Index i covers histogram steps first, then the other inflow terms: with 3 steps, i = 4 reads
  // terms[1]. Nothing checks i against the total count.
  return i < steps.size() ? steps[i].TSTEP : problem.inflow.terms[i - steps.size()].start;
}

void inflow_delays(InflowDelays& delays, const TransportProblem& problem, double gamma) {
  delays.gamma = gamma;
  // Clearing first lets one InflowDelays be refilled for a new gamma without keeping stale
  // factors.
  delays.factors.clear();
  for (const InflowStep& step : problem.histogram.steps) {
    delays.factors.push_back(delay_factor(step.TSTEP, gamma));
  }
  // Appended after the histogram steps, in the same order inflow_start uses, because the kernel
  // looks factors up by that index.
  for (const InflowTerm& term : problem.inflow.terms) {
    delays.factors.push_back(delay_factor(term.start, gamma));
  }
}

LaplaceModes laplace_modes(const TransportProblem& problem, const InflowDelays& delays, Complex p,
                           double t) {
  // factors[i] must come from inflow_delays with gamma equal to p.re; only then does this match
  // the other overload.
  return kernel::laplace_modes<ScalarOps>(problem, p, t,
                                          [&](std::size_t i) { return delays.factors[i]; });
}

ParticularValue particular_at(std::span<const ParticularTerm> terms,
                              std::span<const ParticularStep> steps, Complex r1, Complex r2,
                              double x) {
  ParticularValue out;
  for (const ParticularTerm& t : terms) {
    // Each term is (K + Kx x) e^(mu x); its slope follows the product rule: (mu (K + Kx x) + Kx)
    // e^(mu x).
    const Complex e = complex_exp(x * t.mu);
    const Complex amplitude = t.K + x * t.Kx;
    out.value = out.value + amplitude * e;
    out.slope = out.slope + (t.mu * amplitude + t.Kx) * e;
    out.Eim = out.Eim + t.Eim * e;
  }
  for (const ParticularStep& s : steps) {
    // At x equal to a the below branch applies: value c (1 + A), slope r1 c A.
    if (x >= s.a) {
      const Complex below = s.c * s.A * complex_exp((x - s.a) * r1);
      out.value = out.value + s.c + below;
      out.slope = out.slope + r1 * below;
      out.Eim = out.Eim + s.Eim;
    } else {
      // Above a the step adds no immobile Eim, since its sources are zero there.
      const Complex above = s.c * s.B * complex_exp((x - s.a) * r2);
      out.value = out.value + above;
      out.slope = out.slope + r2 * above;
    }
  }
  return out;
}

ParticularTerm particular_term(const DepthSource& source, const RegionTerms& terms, double Q,
                               double D) {
  return kernel::particular_term<ScalarOps>(source, terms.Wm, terms.Gim, terms.alpha,
                                            terms.theta_m * D, Q);
}

ParticularStep particular_step(double a, Complex dNm, Complex dNim, const RegionTerms& terms,
                               Complex r1, Complex r2) {
  return kernel::particular_step<ScalarOps>(a, dNm, dNim, terms.Wm, terms.Gim, terms.alpha, r1, r2);
}

RegionPair transformed_at(const LaplaceModes& modes, double x) {
  Complex cm = modes.cp + modes.A1 * complex_exp(x * modes.r1);
  // x - 0 is x exactly, so the direct form is e^(r2 x) to the bit.
  if (modes.form == MobileForm::kTwoModes) {
    // Measuring from x2_origin keeps e^(r2 L) out of the exponential when A2 already includes it.
    cm = cm + modes.A2 * complex_exp((x - modes.x2_origin) * modes.r2);
  }
  Complex Eim = modes.Eim;
  // particular_at is called only when depth sources or steps exist.
  if (!modes.particular.empty() || !modes.steps.empty()) {
    const ParticularValue v = particular_at(modes.particular, modes.steps, modes.r1, modes.r2, x);
    cm = cm + v.value;
    Eim = Eim + v.Eim;
  }
  // An empty immobile region gives exactly 0 + 0i rather than Eim plus alpha / Gim times the
  // mobile value.
  const Complex cim = modes.immobile_is_zero ? Complex{0.0, 0.0} : Eim + modes.alpha_over_Gim * cm;
  return {cm, cim};
}

Complex laplace_concentration(const TransportProblem& problem, Complex p, double t, double x,
                              Region region) {
  // Both regions are computed and one is returned; for many x at one p, call laplace_modes once
  // and transformed_at per x.
  const RegionPair value = transformed_at(laplace_modes(problem, p, t), x);
  return region == Region::mobile ? value.mobile : value.immobile;
}

}  // namespace tavo
