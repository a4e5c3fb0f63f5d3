#include "model/model_parameters.h"

#include <cmath>

namespace tavo {

namespace {

// Stands in for the groups that a zero Darcy flux would make unbounded.
constexpr double kZeroFluxGroup = 1.0E6;

}  // namespace

DimensionlessGroups derive_parameters(const ModelParameters& in, double L) {
  // Each formula is evaluated left to right as written, so that the reported digits do not
  // depend on how the compiler would regroup it.
  DimensionlessGroups g;
  g.R = 1.0 + (in.RHOb / in.THETA) * (in.f * in.KM + (1.0 - in.f) * in.KIM);
  g.P = L * in.Q / (in.PHI * in.THETA * in.D);

  // Only an exactly zero flux (either sign) is replaced; a negative flux keeps its sign, and a
  // NaN flux falls through to the formulas.
  const bool zero_flux = std::fabs(in.Q) <= 0.0;
  g.OMEGA = zero_flux ? kZeroFluxGroup : in.ALFA * L / in.Q;

  g.BETA1 = (in.PHI + in.f * in.RHOb * in.FM * in.KM / in.THETA) / g.R;
  g.BETA2 = in.f * in.RHOb * (1.0 - in.FM) * in.KM / (in.THETA * g.R);
  g.BETA3 = ((1.0 - in.PHI) + (1.0 - in.f) * in.RHOb * in.FIM * in.KIM / in.THETA) / g.R;
  g.BETA4 = (1.0 - in.f) * in.RHOb * (1.0 - in.FIM) * in.KIM / (in.THETA * g.R);

  if (zero_flux) {
    g.KM0 = g.KIM0 = kZeroFluxGroup;
    g.EM1 = g.EM2 = g.EIM1 = g.EIM2 = kZeroFluxGroup;
  } else {
    const double G = L * in.THETA / in.Q;
    g.KM0 = in.km2 * G * g.BETA2 * g.R;
    g.KIM0 = in.kim2 * G * g.BETA4 * g.R;
    g.EM1 = (in.PHI * in.LM + in.LM1 * in.f * in.RHOb * in.FM * in.KM / in.THETA) * G;
    g.EM2 = (in.LM2 * in.f * in.RHOb * (1.0 - in.FM) * in.KM / in.THETA) * G;
    g.EIM1 =
        ((1.0 - in.PHI) * in.LIM + in.LIM1 * (1.0 - in.f) * in.RHOb * in.FIM * in.KIM / in.THETA) *
        G;
    g.EIM2 = (in.LIM2 * (1.0 - in.f) * in.RHOb * (1.0 - in.FIM) * in.KIM / in.THETA) * G;
  }
  return g;
}

PoreVelocities pore_velocities(const ModelParameters& m) {
  return {m.Q / m.THETA, m.Q / (m.PHI * m.THETA)};
}

}  // namespace tavo
