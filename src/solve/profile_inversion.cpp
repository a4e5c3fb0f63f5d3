/*
 * Splits inversion at one time into a per-time part and a per-position part. prepare_profile_time
 * fills the modes at every Laplace variable p_k. profile_concentrations_at must then be given that
 * result for each position x.
 */
#include "solve/profile_inversion.h"

namespace tavo {

ProfileTime prepare_profile_time(const TransportProblem& problem, double t) {
  ProfileTime profile;
  profile.t = t;
  profile.setting = inversion_setting(t);
  const double W = frequency_step(profile.setting.T);
  for (std::size_t k = 0; k < profile.modes.size(); ++k) {
    const Complex p = laplace_variable(profile.setting.gamma, W, static_cast<std::int32_t>(k));
    profile.modes[k] = laplace_modes(problem, p, t);
  }
  return profile;
}

RegionConcentrations profile_concentrations_at(const ProfileTime& profile, double x) {
  std::array<RegionPair, 2 * kInversionTerms + 1> values;
  // Each p_k is evaluated once here, and both inversions read the stored pair, so the mobile and
  // immobile results come from the same transformed values.
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = transformed_at(profile.modes[k], x);
  RegionConcentrations result;
  const InversionSetting& s = profile.setting;
  invert_laplace(s.T, s.gamma, kInversionTerms, profile.t, result.Cm,
                 [&](std::int32_t k, Complex) { return values[static_cast<std::size_t>(k)].mobile; });
  invert_laplace(s.T, s.gamma, kInversionTerms, profile.t, result.Cim, [&](std::int32_t k, Complex) {
    return values[static_cast<std::size_t>(k)].immobile;
  });
  return result;
}

}  // namespace tavo
