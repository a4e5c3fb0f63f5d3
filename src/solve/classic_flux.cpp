/*
 * Computes Cflux at one time and position. Up to time zero it comes from the initial profile;
 * later, each Laplace variable's modes give the mobile transform and its x-slope, and their
 * combination is inverted with the classic constants. A failed inversion gives NaN.
 */
#include "solve/classic_flux.h"

#include <cmath>
#include <limits>

#include "laplace/transformed_concentration.h"

namespace tavo {

double classic_flux_at(const TransportProblem& problem, double t, double x,
                       const InversionOptions& options) {
  const ModelParameters& m = problem.model;
  if (m.Q == 0) return std::numeric_limits<double>::quiet_NaN();
  if (!(t > 0)) {
    // The initial profile's flux-averaged value: C - (thetam D / Q) dC/dx.
    const ExponentialProfile& e = problem.profiles.CM0;
    const double factor = flux_factor(m);
    // The profile's term Cb exp(-lambda x) has slope -lambda Cb exp(-lambda x), so subtracting
    // factor times the slope adds factor lambda Cb exp(-lambda x).
    return initial_at(problem, x).CM0 +
           (e.any() ? factor * e.lambda * e.Cb * std::exp(-e.lambda * x) : 0.0);
  }
  const double factor = flux_factor(m);
  const InversionSetting s = inversion_setting(t, options);
  const InversionResult r = invert_laplace(s.T, s.gamma, s.M, t, [&](std::int32_t, Complex p) {
    const LaplaceModes modes = laplace_modes(problem, p, t);
    const Complex e1 = modes.A1 * complex_exp(x * modes.r1);
    Complex mobile = modes.cp + e1;
    Complex mobile_dx = modes.r1 * e1;
    if (modes.form == MobileForm::kTwoModes) {
      // The second mode is measured from x2_origin, so its exponent and slope use the distance x -
      // x2_origin.
      const Complex e2 = modes.A2 * complex_exp((x - modes.x2_origin) * modes.r2);
      mobile = mobile + e2;
      mobile_dx = mobile_dx + modes.r2 * e2;
    }
    if (!modes.particular.empty() || !modes.steps.empty()) {
      const ParticularValue v = particular_at(modes.particular, modes.steps, modes.r1, modes.r2, x);
      mobile = mobile + v.value;
      mobile_dx = mobile_dx + v.slope;
    }
    return mobile - factor * mobile_dx;
  });
  // Any status other than ok gives NaN, never a partly converged value.
  return r.status == InversionStatus::ok ? r.value : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace tavo
