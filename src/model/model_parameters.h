// The solution's parameter block and the dimensionless groups that characterise a run. The
// groups are only reported; the Laplace-domain solution works with the dimensional parameters.
#pragma once

#include <cmath>
#include <limits>

#include "deck/physical_parameters.h"

namespace tavo {

// The nineteen physical parameters as the solution reads them: the deck's values, unchanged.
using ModelParameters = PhysicalParameters;

// The contents and capacities the phase balances are written with, formed from the parameters in
// this one place, so that every formula that uses them (the transform, its singularities, the
// delays and widths of the accurate method, the flux-averaged concentration) has the same bits.
struct RegionCoefficients {
  double theta_m = 0;     // mobile water content, THETA PHI
  double theta_im = 0;    // immobile water content, (1 - PHI) THETA
  double rho_m = 0;       // bulk density of the sorbent in contact with mobile water, RHOb f
  double rho_im = 0;      // and with immobile water, RHOb (1 - f)
  double instant_m = 0;   // capacity of the instantaneous sites, rho_m FM KM
  double instant_im = 0;  // rho_im FIM KIM
  double sites_m = 0;     // capacity of the rate-limited sites, rho_m (1 - FM) KM
  double sites_im = 0;    // rho_im (1 - FIM) KIM
  double am = 0;          // capacity of mobile water and its instantaneous sites
  double aim = 0;         // the same of the immobile region
  // Whole capacity of the column's water and sites, THETA + RHOb (f KM + (1 - f) KIM): what a
  // front fills on its way through.
  double capacity = 0;
};

inline RegionCoefficients region_coefficients(const ModelParameters& m) {
  RegionCoefficients c;
  c.theta_m = m.THETA * m.PHI;
  c.theta_im = (1.0 - m.PHI) * m.THETA;
  c.rho_m = m.RHOb * m.f;
  c.rho_im = m.RHOb * (1.0 - m.f);
  c.instant_m = c.rho_m * m.FM * m.KM;
  c.instant_im = c.rho_im * m.FIM * m.KIM;
  c.sites_m = c.rho_m * (1.0 - m.FM) * m.KM;
  c.sites_im = c.rho_im * (1.0 - m.FIM) * m.KIM;
  c.am = c.theta_m + c.instant_m;
  c.aim = c.theta_im + c.instant_im;
  c.capacity = m.THETA + m.RHOb * (m.f * m.KM + (1.0 - m.f) * m.KIM);
  return c;
}

// thetam D / Q, the factor of dCm/dx in the flux-averaged concentration Cm - (thetam D / Q)
// dCm/dx; NaN without flow.
inline double flux_factor(const ModelParameters& m) {
  return m.Q != 0 ? region_coefficients(m).theta_m * m.D / m.Q
                  : std::numeric_limits<double>::quiet_NaN();
}

// The mobile advection time over `distance`, am x / Q, and its dispersion width,
// sqrt(2 thetam D am^2 x / Q^3): the time a front takes to arrive and how sharp it is then.
inline double advection_time(const ModelParameters& m, double distance) {
  return region_coefficients(m).am * distance / m.Q;
}
inline double dispersion_width(const ModelParameters& m, double distance) {
  const RegionCoefficients c = region_coefficients(m);
  return std::sqrt(2.0 * c.theta_m * m.D * c.am * c.am * distance / (m.Q * m.Q * m.Q));
}

// Derived groups, in report order.
struct DimensionlessGroups {
  double R = 0, P = 0, OMEGA = 0, KM0 = 0, KIM0 = 0;
  double BETA1 = 0, BETA2 = 0, BETA3 = 0, BETA4 = 0;
  double EM1 = 0, EM2 = 0, EIM1 = 0, EIM2 = 0;
};

// The retardation factor, Peclet and Damkohler numbers, fractional retardation factors and
// decay parameters for a domain of length L. Nothing is validated: zero divisors give IEEE
// infinities or NaN; a zero Darcy flux gives 1.0E6 for the groups it would make unbounded.
DimensionlessGroups derive_parameters(const ModelParameters& m, double L);

// The mean pore-water velocities: of all the water, Q / THETA, and of the mobile water,
// Q / (PHI THETA), the velocity of the Peclet number and of the advection front.
struct PoreVelocities {
  double total = 0, mobile = 0;
};
PoreVelocities pore_velocities(const ModelParameters& m);

}  // namespace tavo
