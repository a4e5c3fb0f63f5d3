// Synthetic fitting experiments with known parameters: the models people fit to column data
// (mobile-immobile water, two-site kinetic sorption, both at once, decay), noisy data made from
// the true deck, and a start drawn far from the truth. The benchmark's long suite and the short
// statistical check draw the same replicates from the same seeds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <random>
#include <vector>

#include "deck/deck_parameters.h"
#include "deck/transport_input.h"
#include "fit/fit.h"
#include "fit/forward_model.h"
#include "fit/observations.h"
#include "solve/deck_checks.h"

namespace tavo::synthetic {

// One kind of experiment: the true deck (changed from the pulse column's), what is observed,
// and what is fitted.
struct Experiment {
  const char* name;
  void (*truth)(TransportInput& deck);
  bool pulse;
  std::vector<double> positions;  // resident concentrations there; the outlet's are flux-averaged
  std::vector<const char*> free;
};

inline const Experiment kExperiments[] = {
    {"mobile-immobile tracer, step, outlet flux",
     [](TransportInput& d) { d.RHOb = 0, d.PHI = 0.6, d.ALFA = 0.02; },
     false,
     {30},
     {"D", "PHI", "ALFA"}},
    {"two-site kinetic sorption, pulse, outlet flux",
     [](TransportInput& d) { d.PHI = 1, d.f = 1, d.ALFA = 0, d.FM = 0.4, d.km2 = 0.05; },
     true,
     {30},
     {"D", "KM", "FM", "km2"}},
    {"both, five values, pulse, resident at 10 and 30",
     [](TransportInput&) {},
     true,
     {10, 30},
     {"D", "PHI", "ALFA", "KM", "km2"}},
    {"mobile-immobile with decay, step, resident at 15",
     [](TransportInput& d) { d.RHOb = 0, d.PHI = 0.6, d.ALFA = 0.02, d.LM = d.LIM = 0.003; },
     false,
     {15},
     {"D", "ALFA", "LM"}},
};

// The model's values at the observations, with Gaussian noise of `noise` times the largest.
inline void add_noisy_values(const TransportInput& truth, std::vector<Observation>& data,
                             double noise, std::mt19937_64& random) {
  const ForwardModel model(truth, {}, data, fit_evaluation_options());
  const std::vector<double> values = model.values({});
  double largest = 0;
  for (const double v : values) largest = std::max(largest, std::fabs(v));
  std::normal_distribution<double> error(0.0, noise * largest);
  for (std::size_t i = 0; i < data.size(); ++i) data[i].concentration = values[i] + error(random);
}

struct Replicate {
  TransportInput truth;
  TransportInput start;
  std::vector<Observation> data;
  std::vector<FreeParameter> free;
};

// Replicate `r` of experiment `k` on `base` (the pulse column): 60 observations with Gaussian
// noise of 2 % of the largest value; a start with each positive value off by a factor
// 10^U(-1, 1) and each fraction anywhere in its range; with `user_bounds`, the bounds a user
// types for "physical", 0:1 for fractions and 0:1e6 for the rest. Each replicate draws from its
// own seed.
inline Replicate make_replicate(const TransportInput& base, std::size_t k, int r,
                                bool user_bounds) {
  const Experiment& experiment = kExperiments[k];
  std::mt19937_64 random(2026 + 1000 * k + static_cast<std::size_t>(r));
  Replicate out;
  out.truth = base;
  experiment.truth(out.truth);
  if (!experiment.pulse) out.truth.CHIST[1] = 1;
  const int count = 60 / static_cast<int>(experiment.positions.size());
  for (const double x : experiment.positions) {
    for (int i = 1; i <= count; ++i) {
      Observation o{400.0 * i / count, x, 0.0};
      if (x == out.truth.L) o.observe = Observed::flux;
      out.data.push_back(o);
    }
  }
  add_noisy_values(out.truth, out.data, 0.02, random);
  out.start = out.truth;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const char* name : experiment.free) {
    const ValueRange range = *physical_range(out.truth, name);
    FreeParameter parameter{name};
    double& value = *find_deck_value(out.start, name);
    if (range.upper == 1) {
      value = 0.05 + 0.95 * unit(random);
      if (user_bounds) parameter.lower = 0, parameter.upper = 1;
    } else {
      value *= std::pow(10.0, 2 * unit(random) - 1);
      if (user_bounds) parameter.lower = 0, parameter.upper = 1e6;
    }
    out.free.push_back(parameter);
  }
  return out;
}

// The fit that finds the best minimum: one start at the truth, no profiles.
inline FitOptions from_the_truth() {
  FitOptions options;
  options.starts = 1;
  options.profiles = false;
  return options;
}

// A fit reached the best minimum when its SSQ is within this fraction of the fit from the truth,
// or below it.
inline constexpr double kReachedBest = 1e-6;

}  // namespace tavo::synthetic
