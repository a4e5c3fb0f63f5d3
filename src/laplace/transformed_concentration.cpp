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

bool near_one(double v) {
  return std::fabs(v - 1.0) < kNearOne;
}

}  // namespace

bool immobile_region_is_empty(const ModelParameters& m) {
  return near_one(m.PHI) && near_one(m.f);
}

namespace {

namespace kernel = HWY_NAMESPACE::modes;

// e^(-start gamma), the real factor of complex_exp(start * negate(p)) for p = gamma + i y.
double delay_factor(double start, double gamma) {
  return std::exp(start * -gamma);
}

}  // namespace

RegionTerms region_terms(const TransportProblem& problem, Complex p, ExchangeForm form) {
  return kernel::region_terms<ScalarOps>(problem, p, form);
}

Complex inflow_term(const InflowStep& term, Complex p) {
  return kernel::inflow_term<ScalarOps>(term, p);
}

Complex inflow_term(const InflowTerm& term, Complex p) {
  return kernel::inflow_term<ScalarOps>(term, p);
}

LaplaceModes laplace_modes(const TransportProblem& problem, Complex p, double t) {
  return kernel::laplace_modes<ScalarOps>(
      problem, p, t, [&](std::size_t i) { return delay_factor(inflow_start(problem, i), p.re); });
}

double inflow_start(const TransportProblem& problem, std::size_t i) {
  const std::vector<InflowStep>& steps = problem.histogram.steps;
  return i < steps.size() ? steps[i].TSTEP : problem.inflow.terms[i - steps.size()].start;
}

void inflow_delays(InflowDelays& delays, const TransportProblem& problem, double gamma) {
  delays.gamma = gamma;
  delays.factors.clear();
  for (const InflowStep& step : problem.histogram.steps) {
    delays.factors.push_back(delay_factor(step.TSTEP, gamma));
  }
  for (const InflowTerm& term : problem.inflow.terms) {
    delays.factors.push_back(delay_factor(term.start, gamma));
  }
}

LaplaceModes laplace_modes(const TransportProblem& problem, const InflowDelays& delays, Complex p,
                           double t) {
  return kernel::laplace_modes<ScalarOps>(problem, p, t,
                                          [&](std::size_t i) { return delays.factors[i]; });
}

RegionPair transformed_at(const LaplaceModes& modes, double x) {
  Complex cm = modes.cp + modes.A1 * complex_exp(x * modes.r1);
  // x - 0 is x exactly, so the direct form is e^(r2 x) to the bit.
  if (modes.form == MobileForm::kTwoModes) {
    cm = cm + modes.A2 * complex_exp((x - modes.x2_origin) * modes.r2);
  }
  const Complex cim =
      modes.immobile_is_zero ? Complex{0.0, 0.0} : modes.Eim + modes.alpha_over_Gim * cm;
  return {cm, cim};
}

Complex laplace_concentration(const TransportProblem& problem, Complex p, double t, double x,
                              Region region) {
  const RegionPair value = transformed_at(laplace_modes(problem, p, t), x);
  return region == Region::mobile ? value.mobile : value.immobile;
}

}  // namespace tavo
