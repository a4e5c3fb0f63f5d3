// Quantities derived from a fit's estimates, for its reports: the dimensionless groups a reader
// compares between columns and the pore-water velocities, each with its standard error by the
// delta method where the fit gives the estimates' covariance.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "fit/fit.h"

namespace tavo {

struct DerivedEstimate {
  std::string_view name;      // "P", "v"
  std::string_view label;     // "Peclet number, L Q / (PHI THETA D)"
  std::string_view quantity;  // the quantity whose unit it has (find_quantity); empty: none
  double value = 0;
  // sqrt(g' C g), g the gradient in the free parameters and C their covariance; none when a
  // parameter it depends on has no standard error.
  std::optional<double> std_error;
};

// R, P, BETA1, OMEGA and the pore-water velocities v = Q / THETA and vm = Q / (PHI THETA) at the
// estimate of `result`.
std::vector<DerivedEstimate> derived_estimates(const FitResult& result);

}  // namespace tavo
