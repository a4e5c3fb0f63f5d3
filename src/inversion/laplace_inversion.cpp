#include "inversion/laplace_inversion.h"

namespace tavo {

double concentration_at(const TransportProblem& problem, double t, double x, std::int32_t region) {
  const InversionSetting s = inversion_setting(t);
  double value = 0.0;
  invert_laplace(s.T, s.gamma, kInversionTerms, t, value, [&](std::int32_t, Complex p) {
    return laplace_concentration(problem, p, t, x, region);
  });
  return value;
}

RegionConcentrations concentrations_at(const TransportProblem& problem, double t, double x) {
  const InversionSetting s = inversion_setting(t);
  std::array<Complex, 2 * kInversionTerms + 1> immobile{};
  RegionConcentrations out;
  // The mobile inversion evaluates the transform and keeps each immobile value for the second.
  invert_laplace(s.T, s.gamma, kInversionTerms, t, out.Cm, [&](std::int32_t k, Complex p) {
    const RegionPair v = transformed_at(laplace_modes(problem, p, t), x);
    immobile[static_cast<std::size_t>(k)] = v.immobile;
    return v.mobile;
  });
  invert_laplace(s.T, s.gamma, kInversionTerms, t, out.Cim,
                 [&](std::int32_t k, Complex) { return immobile[static_cast<std::size_t>(k)]; });
  return out;
}

}  // namespace tavo
