#include "model/model_parameters.h"

#include <cmath>

namespace tavo {

namespace {

// Stands in for the groups that a zero Darcy flux would make unbounded.
constexpr double kZeroFluxGroup = 1.0E6;

// The inflow boundary type whose flux condition the solution switches on.
constexpr std::int32_t kFluxInflowType = 3;

ModelParameters copy_parameters(const TransportInput& in) {
  ModelParameters m;
  m.RHOb = in.RHOb;
  m.THETA = in.THETA;
  m.Q = in.Q;
  m.D = in.D;
  m.PHI = in.PHI;
  m.f = in.f;
  m.ALFA = in.ALFA;
  m.FM = in.FM;
  m.FIM = in.FIM;
  m.KM = in.KM;
  m.KIM = in.KIM;
  m.km2 = in.km2;
  m.kim2 = in.kim2;
  m.LM = in.LM;
  m.LM1 = in.LM1;
  m.LM2 = in.LM2;
  m.LIM = in.LIM;
  m.LIM1 = in.LIM1;
  m.LIM2 = in.LIM2;
  return m;
}

}  // namespace

DerivedParameters derive_parameters(const TransportInput& in) {
  DerivedParameters out;
  out.INFLOW_FLAG = in.INFLOW_TYPE == kFluxInflowType ? 1.0 : 0.0;

  // Each formula is evaluated left to right as written, so that the reported digits do not
  // depend on how the compiler would regroup it.
  DimensionlessGroups& g = out.groups;
  g.R = 1.0 + (in.RHOb / in.THETA) * (in.f * in.KM + (1.0 - in.f) * in.KIM);
  g.P = in.L * in.Q / (in.PHI * in.THETA * in.D);
  out.model = copy_parameters(in);

  // Only an exactly zero flux (either sign) is replaced; a negative flux keeps its sign, and a
  // NaN flux falls through to the formulas.
  const bool zero_flux = std::fabs(in.Q) <= 0.0;
  g.OMEGA = zero_flux ? kZeroFluxGroup : in.ALFA * in.L / in.Q;

  g.BETA1 = (in.PHI + in.f * in.RHOb * in.FM * in.KM / in.THETA) / g.R;
  g.BETA2 = in.f * in.RHOb * (1.0 - in.FM) * in.KM / (in.THETA * g.R);
  g.BETA3 = ((1.0 - in.PHI) + (1.0 - in.f) * in.RHOb * in.FIM * in.KIM / in.THETA) / g.R;
  g.BETA4 = (1.0 - in.f) * in.RHOb * (1.0 - in.FIM) * in.KIM / (in.THETA * g.R);

  if (zero_flux) {
    g.KM0 = g.KIM0 = kZeroFluxGroup;
    g.EM1 = g.EM2 = g.EIM1 = g.EIM2 = kZeroFluxGroup;
  } else {
    const double G = in.L * in.THETA / in.Q;
    g.KM0 = in.km2 * G * g.BETA2 * g.R;
    g.KIM0 = in.kim2 * G * g.BETA4 * g.R;
    g.EM1 = (in.PHI * in.LM + in.LM1 * in.f * in.RHOb * in.FM * in.KM / in.THETA) * G;
    g.EM2 = (in.LM2 * in.f * in.RHOb * (1.0 - in.FM) * in.KM / in.THETA) * G;
    g.EIM1 =
        ((1.0 - in.PHI) * in.LIM + in.LIM1 * (1.0 - in.f) * in.RHOb * in.FIM * in.KIM / in.THETA) *
        G;
    g.EIM2 = (in.LIM2 * (1.0 - in.f) * in.RHOb * (1.0 - in.FIM) * in.KIM / in.THETA) * G;
  }
  return out;
}

}  // namespace tavo
