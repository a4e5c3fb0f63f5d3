#include "laplace/transformed_concentration.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavo {

namespace {

// Every formula below is evaluated in the order it is written (left to right, real factors
// multiplied together before they scale a complex value): the order of the roundings shows in
// the printed digits.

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

// Above this real part e^(r2 L) comes too close to the double range (e^709.78): the products
// that hold it in the finite-domain amplitudes overflow, and the amplitude it divides becomes
// subnormal. The amplitudes are then formed divided through by e^(r2 L).
constexpr double kLargestDirectExponent = 700.0;

// Factors of the inflow condition b1 A1 + b2 A2 = q (H - cp).
struct InflowFactors {
  double q;
  Complex b1, b2;
};

struct Amplitudes {
  Complex A1, A2;
  double x2_origin;
};

// The finite-domain amplitudes as written, with z2 = e^(r2 L) itself.
Amplitudes direct_amplitudes(OutflowType outflow, const InflowFactors& in, Complex r1, Complex r2,
                             Complex u_in, Complex u_out, double L) {
  const double q = in.q;
  const Complex z1 = complex_exp(L * r1);
  const Complex z2 = complex_exp(L * r2);
  if (outflow == OutflowType::zero_gradient) {
    const Complex delta = r2 * in.b1 * z2 - r1 * in.b2 * z1;
    return {complex_divide(q * r2 * u_in * z2, delta),
            negate(complex_divide(q * r1 * u_in * z1, delta)), 0.0};
  }
  const Complex delta = in.b1 * z2 - in.b2 * z1;
  return {complex_divide(q * u_in * z2 - in.b2 * u_out, delta),
          complex_divide(in.b1 * u_out - q * u_in * z1, delta), 0.0};
}

// The same amplitudes with numerator and determinant divided by z2, so that only
// e^((r1 - r2) L) and e^(-r2 L) appear (both small where z2 is huge). A2 then carries the
// factor z2 and its mode is evaluated as e^(r2 (x - L)).
Amplitudes scaled_amplitudes(OutflowType outflow, const InflowFactors& in, Complex r1, Complex r2,
                             Complex u_in, Complex u_out, double L) {
  const double q = in.q;
  const Complex z1 = complex_exp(L * r1);
  const Complex ratio = complex_exp(L * (r1 - r2));  // z1 / z2
  if (outflow == OutflowType::zero_gradient) {
    const Complex delta = r2 * in.b1 - r1 * in.b2 * ratio;
    return {complex_divide(q * r2 * u_in, delta), negate(complex_divide(q * r1 * u_in * z1, delta)),
            L};
  }
  const Complex inverse_z2 = complex_exp(negate(L * r2));
  const Complex delta = in.b1 - in.b2 * ratio;
  return {complex_divide(q * u_in - in.b2 * u_out * inverse_z2, delta),
          complex_divide(in.b1 * u_out - q * u_in * z1, delta), L};
}

// e^(-start gamma), the real factor of complex_exp(start * negate(p)) for p = gamma + i y.
double delay_factor(double start, double gamma) {
  return std::exp(start * -gamma);
}

}  // namespace

RegionTerms region_terms(const TransportProblem& problem, Complex p, ExchangeForm form) {
  const ModelParameters& m = problem.model;
  RegionTerms out;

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
  const Complex immobile_site_rate = p + real(m.kim2) + real(m.LIM2);
  const Complex storage = aim * p;
  const Complex water_decay = real(theta_im * m.LIM);
  const Complex site_decay = real(m.RHOb * (1.0 - m.f) * m.FIM * m.KIM * m.LIM1);
  const Complex sites =
      complex_divide(m.RHOb * (1.0 - m.f) * (1.0 - m.FIM) * m.KIM * m.kim2 * (p + real(m.LIM2)),
                     immobile_site_rate);
  out.Gim = real(alpha) + storage + water_decay + site_decay + sites;
  out.Nim = real(aim * problem.initial.CIM0) +
            complex_divide(real(problem.initial.SIM20 * m.RHOb * (1.0 - m.f) * m.kim2),
                           immobile_site_rate);
  out.Eim = complex_divide(out.Nim, out.Gim);

  // Mobile region.
  const Complex mobile_site_rate = p + real(m.km2) + real(m.LM2);
  out.Wm = am * p + real(out.theta_m * m.LM) + real(m.RHOb * m.f * m.FM * m.KM * m.LM1) +
           complex_divide(m.RHOb * m.f * (1.0 - m.FM) * m.KM * m.km2 * (p + real(m.LM2)),
                          mobile_site_rate);
  if (form == ExchangeForm::kAsWritten) {
    out.Wm = out.Wm + real(alpha) - complex_divide(real(alpha * alpha), out.Gim);
  } else {
    // alpha - alpha^2 / Gim = alpha (Gim - alpha) / Gim, Gim - alpha summed without alpha.
    out.Wm = out.Wm + complex_divide(alpha * (storage + water_decay + site_decay + sites), out.Gim);
  }
  out.Nm = real(am * problem.initial.CM0) +
           complex_divide(real(problem.initial.SM20 * m.RHOb * m.f * m.km2), mobile_site_rate);

  out.cp = complex_divide(out.Nm + alpha * out.Eim, out.Wm);
  out.alpha_over_Gim = complex_divide(real(alpha), out.Gim);
  return out;
}

namespace {

// laplace_modes, with the delay factor of inflow step i given by delay(i).
template <class DelayFactor>
LaplaceModes modes_with(const TransportProblem& problem, Complex p, double t,
                        const DelayFactor& delay) {
  const ModelParameters& m = problem.model;
  LaplaceModes out;
  const RegionTerms terms = region_terms(problem, p);
  const double theta_m = terms.theta_m;
  out.immobile_is_zero = terms.immobile_is_zero;

  // Transformed inflow: one step response per histogram step begun strictly before t. A step at
  // or before time zero acts from time zero.
  Complex H{0.0, 0.0};
  const std::vector<InflowStep>& steps = problem.histogram.steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const double start = steps[i].TSTEP;
    if (!(t > start)) continue;
    Complex step = complex_divide(real(steps[i].DCSTEP), p);
    if (start > 0.0) {
      // complex_exp(start * negate(p)), its real exponential taken from `delay`.
      const double y = start * -p.im;
      const double scale = delay(i);
      step = step * Complex{scale * std::cos(y), scale * std::sin(y)};
    }
    H = H + step;
  }
  out.H = H;

  out.Gim = terms.Gim;
  out.Nim = terms.Nim;
  out.Eim = terms.Eim;
  out.Wm = terms.Wm;
  out.Nm = terms.Nm;
  out.cp = terms.cp;

  // Roots of theta_m D r^2 - Q r - Wm = 0.
  out.S = complex_power(real(m.Q * m.Q) + 4.0 * m.D * theta_m * out.Wm, 0.5);
  const Complex two_theta_m_D = real(2.0 * theta_m * m.D);
  out.r1 = complex_divide(real(m.Q) - out.S, two_theta_m_D);
  out.r2 = complex_divide(real(m.Q) + out.S, two_theta_m_D);

  out.alpha_over_Gim = terms.alpha_over_Gim;

  // Inflow condition. With a zero flux and no flux condition the concentration condition is used
  // as it stands; otherwise Q Cm - flag theta_m D dCm/dx = Q cin, which without the flag is the
  // concentration condition multiplied by Q.
  // The flag is a real factor 1 or 0, so that beta is theta_m D or zero exactly.
  const double inflow_flag = problem.boundary.inflow == InflowType::flux ? 1.0 : 0.0;
  InflowFactors inflow{1.0, real(1.0), real(1.0)};
  if (std::fabs(m.Q) > 0.0 || inflow_flag > 0.0) {
    const double beta = inflow_flag * theta_m * m.D;
    inflow = {m.Q, real(m.Q) - beta * out.r1, real(m.Q) - beta * out.r2};
  }
  const Complex u_in = out.H - out.cp;

  const OutflowType outflow = problem.boundary.outflow;
  switch (outflow) {
    case OutflowType::semi_infinite:
      // Only the decaying mode is kept; the other is never formed, since far from the inlet its
      // exponential overflows and zero times infinity would be NaN.
      out.form = MobileForm::kOneMode;
      out.A1 = complex_divide(inflow.q * u_in, inflow.b1);
      break;
    case OutflowType::zero_gradient:
    case OutflowType::fixed_concentration: {
      out.form = MobileForm::kTwoModes;
      const double L = problem.boundary.L;
      const Complex u_out = outflow == OutflowType::fixed_concentration
                                ? complex_divide(real(problem.boundary.CL), p) - out.cp
                                : Complex{0.0, 0.0};
      Amplitudes a{};
      bool direct = !(L * out.r2.re > kLargestDirectExponent);
      if (direct) {
        a = direct_amplitudes(outflow, inflow, out.r1, out.r2, u_in, u_out, L);
        // Large flux coefficients can overflow the direct products below the exponent bound.
        direct = is_finite(a.A1) && is_finite(a.A2);
      }
      if (!direct) {
        a = scaled_amplitudes(outflow, inflow, out.r1, out.r2, u_in, u_out, L);
      }
      out.A1 = a.A1;
      out.A2 = a.A2;
      out.x2_origin = a.x2_origin;
      break;
    }
  }
  return out;
}

}  // namespace

LaplaceModes laplace_modes(const TransportProblem& problem, Complex p, double t) {
  return modes_with(problem, p, t, [&](std::size_t i) {
    return delay_factor(problem.histogram.steps[i].TSTEP, p.re);
  });
}

void inflow_delays(InflowDelays& delays, const TransportProblem& problem, double gamma) {
  delays.gamma = gamma;
  delays.factors.clear();
  for (const InflowStep& step : problem.histogram.steps) {
    delays.factors.push_back(delay_factor(step.TSTEP, gamma));
  }
}

LaplaceModes laplace_modes(const TransportProblem& problem, const InflowDelays& delays, Complex p,
                           double t) {
  return modes_with(problem, p, t, [&](std::size_t i) { return delays.factors[i]; });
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
