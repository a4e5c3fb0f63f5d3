#include "solve/point_concentrations.h"

#include <array>
#include <cstddef>

namespace tavo {

namespace {

// Transform values are only ever asked for at k = 0 .. 2M, with M at most kMaxInversionTerms.
std::size_t slot(std::int32_t k) { return static_cast<std::size_t>(k); }

std::size_t value_count(const InversionSetting& s) {
  const std::int32_t M = std::min(std::max(s.M, 0), kMaxInversionTerms);
  return slot(2 * M + 1);
}

}  // namespace

InversionResult concentration_at(const TransportProblem& problem, double t, double x,
                                 Region region, const InversionOptions& options) {
  const InversionSetting s = inversion_setting(t, options);
  return invert_laplace(s.T, s.gamma, s.M, t, [&](std::int32_t, Complex p) {
    return laplace_concentration(problem, p, t, x, region);
  });
}

RegionResults concentrations_at(const TransportProblem& problem, double t, double x,
                                const InversionOptions& options) {
  const InversionSetting s = inversion_setting(t, options);
  std::array<Complex, 2 * kMaxInversionTerms + 1> immobile;
  RegionResults out;
  // The mobile inversion evaluates the transform and keeps each immobile value for the second.
  out.Cm = invert_laplace(s.T, s.gamma, s.M, t, [&](std::int32_t k, Complex p) {
    const RegionPair v = transformed_at(laplace_modes(problem, p, t), x);
    immobile[slot(k)] = v.immobile;
    return v.mobile;
  });
  out.Cim = invert_laplace(s.T, s.gamma, s.M, t,
                           [&](std::int32_t k, Complex) { return immobile[slot(k)]; });
  return out;
}

ProfileTime prepare_profile_time(const TransportProblem& problem, double t,
                                 const InversionOptions& options) {
  ProfileTime profile;
  profile.t = t;
  profile.setting = inversion_setting(t, options);
  const double W = frequency_step(profile.setting.T);
  const std::size_t count = value_count(profile.setting);
  profile.modes.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const Complex p = laplace_variable(profile.setting.gamma, W, static_cast<std::int32_t>(k));
    profile.modes[k] = laplace_modes(problem, p, t);
  }
  return profile;
}

RegionResults profile_concentrations_at(const ProfileTime& profile, double x) {
  const InversionSetting& s = profile.setting;
  std::array<Complex, 2 * kMaxInversionTerms + 1> immobile;
  RegionResults result;
  // As in concentrations_at: the mobile inversion keeps each immobile value for the second.
  result.Cm = invert_laplace(s.T, s.gamma, s.M, profile.t, [&](std::int32_t k, Complex) {
    const RegionPair v = transformed_at(profile.modes[slot(k)], x);
    immobile[slot(k)] = v.immobile;
    return v.mobile;
  });
  result.Cim = invert_laplace(s.T, s.gamma, s.M, profile.t,
                              [&](std::int32_t k, Complex) { return immobile[slot(k)]; });
  return result;
}

}  // namespace tavo
