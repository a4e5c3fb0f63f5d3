/*
 * Inverts a transport problem's concentration profile at one time: prepare_profile_time forms the
 * inversion setting and the modes at every Laplace variable once, and profile_concentrations_at
 * reuses them for any position x, inverting the mobile and immobile transforms separately.
 */
#include "inversion/profile_inversion.h"

namespace tavo {

ProfileTime prepare_profile_time(const TransportProblem& problem, double t) {
  ProfileTime profile;
  profile.t = t;
  profile.setting = inversion_setting(t);
  // Let the inversion itself name the Laplace variables, so they are exactly the ones it uses.
  double unused = 0;
  invert_laplace(profile.setting.T, profile.setting.gamma, kInversionTerms, t, unused,
                 [&](std::int32_t k, Complex p) {
                   // Each k from 0 to 2M is asked for once, so every mode slot is filled; the zero
                   // returned leaves the inversion's own value unused.
                   profile.modes[static_cast<std::size_t>(k)] = laplace_modes(problem, p, t);
                   return Complex{};
                 });
  return profile;
}

RegionConcentrations profile_concentrations_at(const ProfileTime& profile, double x) {
  std::array<RegionPair, 2 * kInversionTerms + 1> values;
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = transformed_at(profile.modes[k], x);
  RegionConcentrations result;
  const InversionSetting& s = profile.setting;
  // Both inversions share the setting and time, and so the Laplace variables at which the modes
  // were formed.
  invert_laplace(s.T, s.gamma, kInversionTerms, profile.t, result.Cm,
                 [&](std::int32_t k, Complex) { return values[static_cast<std::size_t>(k)].mobile; });
  invert_laplace(s.T, s.gamma, kInversionTerms, profile.t, result.Cim, [&](std::int32_t k, Complex) {
    return values[static_cast<std::size_t>(k)].immobile;
  });
  return result;
}

}  // namespace tavo
