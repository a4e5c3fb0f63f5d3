#include "laplace/transformed_parts.h"

#include <cmath>

namespace tavo {

namespace {

// c1 e^(r1 x + k1 + p shift) + c2 e^(r2 (x - L) + k2 + p shift): the constant factors e^k1, e^k2
// of the amplitudes stay in the exponents, where a huge and a tiny factor meet as a sum.
PartModes modes_at(const UnitModes& m, Complex c1, Complex k1, Complex c2, Complex k2, double x,
                   double shift, bool vanishes) {
  PartModes out;
  out.c1 = c1;
  out.w1 = x * m.r1 + k1 + shift * m.p;
  out.two_modes = m.form == MobileForm::kTwoModes;
  if (out.two_modes) {
    out.c2 = c2;
    out.w2 = (x - m.L) * m.r2 + k2 + shift * m.p;
  }
  out.vanishes = vanishes;
  return out;
}

PartValues values_with_exponentials(const UnitModes& m, const PartModes& modes) {
  return part_values(m, modes, complex_exp(modes.w1),
                     modes.two_modes ? complex_exp(modes.w2) : Complex{});
}

}  // namespace

PartValues part_values(const UnitModes& m, const PartModes& modes, Complex exp_w1, Complex exp_w2) {
  PartValues out;
  const Complex e1 = modes.c1 * exp_w1;
  out.mobile = e1;
  out.mobile_dx = m.r1 * e1;
  out.mobile_terms = size_of(out.mobile);
  out.slope_terms = size_of(out.mobile_dx);
  if (modes.two_modes) {
    const Complex e2 = modes.c2 * exp_w2;
    const Complex slope2 = m.r2 * e2;
    out.mobile = out.mobile + e2;
    out.mobile_dx = out.mobile_dx + slope2;
    out.mobile_terms += size_of(e2);
    out.slope_terms += size_of(slope2);
  }
  if (modes.vanishes) out.mobile = Complex{};
  out.immobile = m.immobile_is_zero ? Complex{} : m.alpha_over_Gim * out.mobile;
  return out;
}

UnitModes unit_modes(const TransportProblem& problem, Complex p) {
  const ModelParameters& m = problem.model;
  UnitModes out;
  out.p = p;
  out.inverse_p = complex_divide(real(1.0), p);
  out.unit_step = inflow_term(kUnitStep, p);
  out.L = problem.boundary.L;

  // The exchange and the initial values' part as the classic solution forms them.
  const RegionTerms terms = region_terms(problem, p, ExchangeForm::kExact);
  const double theta_m = terms.theta_m;
  const Complex Wm = terms.Wm;
  out.immobile_is_zero = terms.immobile_is_zero;
  out.Eim = terms.Eim;
  out.alpha_over_Gim = terms.alpha_over_Gim;
  out.cp = terms.cp;

  // Roots of theta_m D r^2 - Q r - Wm = 0, each formed without cancellation: the root whose
  // numerator would cancel is taken from the product of the roots, -Wm / (theta_m D).
  const double two_theta_m_D = 2.0 * theta_m * m.D;
  const Complex S = complex_power(real(m.Q * m.Q) + 4.0 * m.D * theta_m * Wm, 0.5);
  if (m.Q >= 0.0) {
    const Complex sum = real(m.Q) + S;
    out.r2 = (1.0 / two_theta_m_D) * sum;
    out.r1 = complex_divide(-2.0 * Wm, sum);
  } else {
    const Complex difference = real(m.Q) - S;
    out.r1 = (1.0 / two_theta_m_D) * difference;
    out.r2 = complex_divide(-2.0 * Wm, difference);
  }

  // Inflow condition b1 A1 + b2 A2 = q u_in.
  double q = 1.0;
  Complex b1 = real(1.0), b2 = real(1.0);
  const bool flux_inlet = problem.boundary.inflow == InflowType::flux;
  out.inlet_fixed = !flux_inlet;
  out.outlet_fixed = problem.boundary.outflow == OutflowType::fixed_concentration;
  if (std::fabs(m.Q) > 0.0 || flux_inlet) {
    const double beta = flux_inlet ? theta_m * m.D : 0.0;
    q = m.Q;
    b1 = real(m.Q) - beta * out.r1;
    b2 = real(m.Q) - beta * out.r2;
  }

  const double L = problem.boundary.L;
  switch (problem.boundary.outflow) {
    case OutflowType::semi_infinite:
      out.form = MobileForm::kOneMode;
      out.in1 = complex_divide(real(q), b1);
      out.rest1 = complex_divide(real(1.0), b1);
      break;
    case OutflowType::zero_gradient: {
      out.form = MobileForm::kTwoModes;
      const Complex ratio = complex_exp(L * (out.r1 - out.r2));  // e^(r1 L) / e^(r2 L)
      const Complex delta = out.r2 * b1 - out.r1 * b2 * ratio;
      out.in1 = complex_divide(q * out.r2, delta);
      out.in2 = negate(complex_divide(q * out.r1, delta));  // times e^(r1 L), in the exponent
      out.rest1 = complex_divide(out.r2, delta);
      out.rest2 = negate(complex_divide(out.r1, delta));
      out.out1 = negate(complex_divide(b2, delta));  // times e^(-r2 L), in the exponent
      out.out2 = complex_divide(b1, delta);
      break;
    }
    case OutflowType::fixed_concentration: {
      out.form = MobileForm::kTwoModes;
      const Complex ratio = complex_exp(L * (out.r1 - out.r2));
      const Complex delta = b1 - b2 * ratio;
      out.in1 = complex_divide(real(q), delta);
      out.in2 = negate(complex_divide(real(q), delta));  // times e^(r1 L), in the exponent
      out.rest1 = complex_divide(real(1.0), delta);
      out.rest2 = negate(out.rest1);
      out.out1 = negate(complex_divide(b2, delta));  // times e^(-r2 L), in the exponent
      out.out2 = complex_divide(b1, delta);
      break;
    }
  }
  return out;
}

PartValues uniform_part(const UnitModes& modes) {
  PartValues out;
  out.mobile = modes.cp;
  out.immobile = modes.immobile_is_zero ? Complex{} : modes.Eim + modes.alpha_over_Gim * modes.cp;
  out.mobile_terms = std::fabs(modes.cp.re) + std::fabs(modes.cp.im);
  return out;
}

PartModes inflow_modes(const UnitModes& modes, double x, double shift) {
  return modes_at(modes, modes.in1, Complex{}, modes.in2, modes.L * modes.r1, x, shift,
                  modes.outlet_fixed && x == modes.L);
}

PartModes outlet_modes(const UnitModes& modes, double x, double shift) {
  return modes_at(modes, modes.out1, Complex{-modes.L * modes.r2.re, -modes.L * modes.r2.im},
                  modes.out2, Complex{}, x, shift, modes.inlet_fixed && x == 0.0);
}

PartValues inflow_response(const UnitModes& modes, double x, double shift) {
  return values_with_exponentials(modes, inflow_modes(modes, x, shift));
}

PartValues outlet_response(const UnitModes& modes, double x, double shift) {
  return values_with_exponentials(modes, outlet_modes(modes, x, shift));
}

PartValues depth_response(const UnitModes& modes, const ParticularTerm& term, double x,
                          double theta_m_D, double Q, double* terms) {
  return depth_response(modes, std::span<const ParticularTerm>(&term, 1), {}, x, theta_m_D, Q,
                        terms);
}

PartValues depth_response(const UnitModes& modes, std::span<const ParticularTerm> one,
                          std::span<const ParticularStep> steps, double x, double theta_m_D,
                          double Q, double* terms) {
  const ParticularValue at = particular_at(one, steps, modes.r1, modes.r2, x);
  const ParticularValue top = particular_at(one, steps, modes.r1, modes.r2, 0.0);
  // The inlet response is to a unit value of Q C - flag theta_m D C' over Q. Without flow a
  // flux inlet holds -theta_m D C' = 0, which the inlet response (Q times that of a unit
  // right-hand side) cannot meet: the response of a unit right-hand side takes theta_m D C'.
  const bool closed = !modes.inlet_fixed && Q == 0;
  const double beta_over_q = modes.inlet_fixed || Q == 0 ? 0.0 : theta_m_D / Q;
  const Complex u_in = closed ? theta_m_D * top.slope : negate(top.value - beta_over_q * top.slope);
  PartValues in;
  if (closed) {
    UnitModes rest = modes;
    rest.in1 = modes.rest1;
    rest.in2 = modes.rest2;
    in = inflow_response(rest, x, 0.0);
  } else {
    in = inflow_response(modes, x, 0.0);
  }
  PartValues out;
  out.mobile = at.value + u_in * in.mobile;
  out.mobile_dx = at.slope + u_in * in.mobile_dx;
  double sum = size_of(at.value) + size_of(u_in * in.mobile);
  out.slope_terms = size_of(at.slope) + size_of(u_in) * in.slope_terms;
  if (modes.form == MobileForm::kTwoModes) {
    const ParticularValue end = particular_at(one, steps, modes.r1, modes.r2, modes.L);
    const Complex u_out = negate(modes.outlet_fixed ? end.value : end.slope);
    const PartValues outlet = outlet_response(modes, x, 0.0);
    out.mobile = out.mobile + u_out * outlet.mobile;
    out.mobile_dx = out.mobile_dx + u_out * outlet.mobile_dx;
    sum += size_of(u_out * outlet.mobile);
    out.slope_terms += size_of(u_out) * outlet.slope_terms;
  }
  out.mobile_terms = sum;
  out.immobile = modes.immobile_is_zero ? Complex{} : at.Eim + modes.alpha_over_Gim * out.mobile;
  if (terms != nullptr) *terms = sum;
  return out;
}

}  // namespace tavo
