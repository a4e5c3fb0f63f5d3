// The transformed solution split by cause, for the accurate inversion: the part uniform in x
// (the particular solution of the initial values), the response to a unit transformed
// concentration at the inlet, and the response to a unit transformed concentration at a fixed-
// concentration outlet. Each part's value at x comes with its exact x-derivative (the derivative
// of each exponential mode is the mode times its root), which gives the flux-averaged
// concentration Cm - (thetam D / Q) dCm/dx.
//
// The full transform is uniform + u_in * inflow + u_out * outlet, with u_in = H - cp and
// u_out = CL / p - cp; the inflow response to H = 1/p is the response to a unit inflow step,
// with no delay factor. A delay can be taken out of a response (multiplying it by e^(p shift))
// inside its exponentials, so that nothing overflows.
#pragma once

#include <cstdint>
#include <span>

#include "laplace/complex.h"
#include "laplace/transformed_concentration.h"
#include "model/transport_problem.h"

namespace tavo {

// Everything of the split solution at one p that does not depend on x.
struct UnitModes {
  Complex p;
  Complex inverse_p;       // 1 / p, the transformed unit concentration of the outlet
  Complex unit_step;       // inflow_term of kUnitStep, the factor of each step's inlet response
  Complex cp;              // particular solution of the initial values, uniform in x
  Complex Eim;             // immobile initial-value term
  Complex alpha_over_Gim;  // immobile response to the mobile value
  Complex r1, r2;          // characteristic roots; r1 the decaying one for Q > 0
  Complex in1, in2;        // inlet response: in1 e^(r1 x) + in2 e^(r1 L) e^(r2 (x - L))
  Complex out1, out2;      // outlet response: out1 e^(-r2 L) e^(r1 x) + out2 e^(r2 (x - L)),
                           // to a unit value at L, or for a zero gradient a unit slope there
  Complex rest1, rest2;    // as in1, in2 for a unit right-hand side of the inlet row
                           // b1 A1 + b2 A2 (the inlet response is q times it)
  double L = 0;
  MobileForm form = MobileForm::kOneMode;
  bool immobile_is_zero = false;
  bool inlet_fixed = false;   // concentration inlet: the outlet response vanishes at x = 0
  bool outlet_fixed = false;  // fixed outlet concentration: the inlet response vanishes at x = L
};

// One part's transformed mobile and immobile values and the x-derivative of the mobile one.
struct PartValues {
  Complex mobile;
  Complex immobile;
  Complex mobile_dx;
};

// A response's two exponential modes at one x before their exponentials are taken: the mobile
// value is c1 e^(w1) + c2 e^(w2), the second only with two modes. The exponentials may then be
// taken many at a time (exponential_lanes.h).
struct PartModes {
  Complex c1, w1, c2, w2;
  bool two_modes = false;
  bool vanishes = false;  // a boundary fixes the value at x to zero
};

// The modes at Laplace variable p. Finite-domain amplitudes are always formed divided through
// by e^(r2 L), so no exponential with a positive real part appears for Re p >= 0.
UnitModes unit_modes(const TransportProblem& problem, Complex p);

// The uniform part: cp and its immobile value (no x-derivative).
PartValues uniform_part(const UnitModes& modes);

// The response at x to a unit transformed inlet concentration (u_in = 1), multiplied by
// e^(p shift). Where a boundary fixes the concentration, the response that must vanish there
// is exactly zero (its x-derivative is not), rather than the rounding left by two modes.
PartValues inflow_response(const UnitModes& modes, double x, double shift);

// The response at x to a unit transformed outlet concentration (u_out = 1), multiplied by
// e^(p shift); with a zero-gradient outlet, the response to a unit slope at L (which a source
// varying in depth brings there); zero for a semi-infinite column.
PartValues outlet_response(const UnitModes& modes, double x, double shift);

// The values at x of a source that varies in depth, of particular solution `term`, with the
// inlet and outlet responses that meet the boundary conditions with it (no inflow: Q C - flag
// theta_m D C' = 0 at the inlet; C = 0, or C' = 0 for a zero gradient, at L); theta_m_D and Q
// of the problem. `terms`, when given, is set to the sum of the sizes of the three parts, which
// cancel where the profile carried downstream grows.
PartValues depth_response(const UnitModes& modes, const ParticularTerm& term, double x,
                          double theta_m_D, double Q, double* terms = nullptr);
// The same for sources with particular solutions `terms` and `steps` together.
PartValues depth_response(const UnitModes& modes, std::span<const ParticularTerm> terms,
                          std::span<const ParticularStep> steps, double x, double theta_m_D,
                          double Q, double* sizes = nullptr);

// The modes of inflow_response and outlet_response, and the values from the modes with
// exp_w1 = e^(w1) and exp_w2 = e^(w2).
PartModes inflow_modes(const UnitModes& modes, double x, double shift);
PartModes outlet_modes(const UnitModes& modes, double x, double shift);
PartValues part_values(const UnitModes& m, const PartModes& modes, Complex exp_w1, Complex exp_w2);

}  // namespace tavo
