// Fits: their speed (a small fit, and five parameters of the full model from 100 points with the
// default starts, with and without profile intervals), and a synthetic suite that measures how
// often fits with the default options reach the best minimum and how often their profile
// intervals cover the true values.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>

#include "deck/deck_parameters.h"
#include "deck/input_deck.h"
#include "fit/fit.h"
#include "fit/observations.h"
#include "solve/deck_checks.h"

namespace {

using namespace tavo;

const std::filesystem::path kExamples = TAVO_EXAMPLES;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TransportInput read_deck(const std::filesystem::path& path) {
  return std::get<TransportInput>(read_input_deck(read_text(path)));
}

// The model's values at the observations, with Gaussian noise of `noise` times the largest.
void make_data(const TransportInput& truth, std::vector<Observation>& data, double noise,
               std::mt19937_64& random) {
  const ForwardModel model(truth, {}, data, fit_evaluation_options());
  const std::vector<double> values = model.values({});
  double largest = 0;
  for (double v : values) largest = std::max(largest, std::fabs(v));
  std::normal_distribution<double> error(0.0, noise * largest);
  for (std::size_t i = 0; i < data.size(); ++i) data[i].concentration = values[i] + error(random);
}

// v, D and the inflow concentration of the sand column's 35 measured points.
void BM_FitThreeParameters35Points(benchmark::State& state) {
  TransportInput deck = read_deck(kExamples / "sand_column/sand_column.inp");
  deck.CHIST[0] = 0.9;
  const auto data = std::get<std::vector<Observation>>(read_observations(
      read_text(kExamples / "sand_column/sand-column-step-11cm.csv"), "sand column"));
  const std::vector<FreeParameter> free = {{"Q", 0.5, 10}, {"D", 1e-3, 10}, {"CHIST(1)", 0.5, 1.5}};
  FitOptions options;
  options.starts = 1;
  options.profiles = false;
  options.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const FitResult result = fit_deck(deck, data, free, options);
    if (!result.converged) state.SkipWithError("the fit did not converge");
    benchmark::DoNotOptimize(result.ssq);
  }
}
BENCHMARK(BM_FitThreeParameters35Points)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Five parameters of the pulse column (dispersion, mobile share, exchange rate, sorption and its
// rate) from 100 noisy points at two depths, with the default starts; with profile intervals
// when the second argument is 1.
void BM_FitFullModelFiveParameters100Points(benchmark::State& state) {
  const TransportInput truth = read_deck(kExamples / "pulse_column.inp");
  std::vector<Observation> data;
  for (int i = 1; i <= 50; ++i) {
    data.push_back(Observation{8.0 * i, 10.0, 0.0});
    data.push_back(Observation{8.0 * i, 30.0, 0.0});
  }
  std::mt19937_64 random(3);
  make_data(truth, data, 0.01, random);
  TransportInput deck = truth;
  deck.D *= 1.5;
  deck.PHI = 0.5;
  deck.ALFA *= 0.5;
  deck.KM *= 1.3;
  deck.km2 *= 2;
  const std::vector<FreeParameter> free = {{"D"}, {"PHI"}, {"ALFA"}, {"KM"}, {"km2"}};
  FitOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  options.profiles = state.range(1) != 0;
  for (auto _ : state) {
    const FitResult result = fit_deck(deck, data, free, options);
    state.counters["starts_at_best"] = result.starts_at_best;
    state.counters["iterations"] = result.iterations;
    benchmark::DoNotOptimize(result.ssq);
  }
}
BENCHMARK(BM_FitFullModelFiveParameters100Points)
    ->ArgNames({"threads", "profiles"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One kind of synthetic experiment: the true deck, what is observed, and what is fitted.
struct Experiment {
  const char* name;
  void (*truth)(TransportInput& deck);
  bool pulse;
  std::vector<double> positions;  // resident concentrations there; the outlet's are flux-averaged
  std::vector<const char*> free;
};

const Experiment kExperiments[] = {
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

// Replicates of each experiment: noise 2 % of the largest value, 60 observations, a start with
// each positive value off by a factor 10^U(-1, 1) and each fraction anywhere in its range. Each
// is fitted from the truth with one start (the best minimum) and from the perturbed deck with
// the default options (with the user's bounds 0:1 for fractions and 0:1e6 for the rest when
// the argument is 1). Counters: the share of fits that reach the best minimum, of estimates
// outside the physical range, of failures, and of profile intervals that cover the truth, with
// its binomial spread (thirty replicates give 450 intervals, enough to tell 95 % from 88 %).
// The experiment is one of them (its index) or all. Each replicate draws from its own seed, so
// that any one can be run again alone.
void BM_SyntheticSuite(benchmark::State& state) {
  const bool user_bounds = state.range(0) != 0;
  const int replicates = static_cast<int>(state.range(1));
  const auto chosen = static_cast<std::size_t>(state.range(2));
  const TransportInput base = read_deck(kExamples / "pulse_column.inp");
  int fits = 0, reached = 0, failed = 0, unphysical = 0, intervals = 0, covered = 0;
  int starts_at_best = 0, joined = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < std::size(kExperiments); ++k) {
      if (chosen < std::size(kExperiments) && k != chosen) continue;
      const Experiment& experiment = kExperiments[k];
      for (int r = 0; r < replicates; ++r) {
        std::mt19937_64 random(2026 + 1000 * k + static_cast<std::size_t>(r));
        TransportInput truth = base;
        experiment.truth(truth);
        if (!experiment.pulse) truth.CHIST[1] = 1;
        std::vector<Observation> data;
        for (const double x : experiment.positions) {
          const int count = 60 / static_cast<int>(experiment.positions.size());
          for (int i = 1; i <= count; ++i) {
            Observation o{400.0 * i / count, x, 0.0};
            if (x == truth.L) o.observe = Observed::flux;
            data.push_back(o);
          }
        }
        make_data(truth, data, 0.02, random);
        std::vector<FreeParameter> free;
        TransportInput start = truth;
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (const char* name : experiment.free) {
          const ValueRange range = *physical_range(truth, name);
          FreeParameter parameter{name};
          double& value = *find_deck_value(start, name);
          if (range.upper == 1) {
            value = 0.05 + 0.95 * unit(random);
            if (user_bounds) parameter.lower = 0, parameter.upper = 1;
          } else {
            value *= std::pow(10.0, 2 * unit(random) - 1);
            if (user_bounds) parameter.lower = 0, parameter.upper = 1e6;
          }
          free.push_back(parameter);
        }
        const FitOptions options;  // the defaults
        FitOptions reference_options;
        reference_options.starts = 1;
        reference_options.profiles = false;
        ++fits;
        try {
          const FitResult best = fit_deck(truth, data, free, reference_options);
          const FitResult result = fit_deck(start, data, free, options);
          // Each fit that misses a target is named on standard error, to be looked into.
          const auto note = [&](const std::string& what) {
            std::fprintf(stderr, "%s, replicate %d: %s (SSQ %.9g, best %.9g)\n", experiment.name, r,
                         what.c_str(), result.ssq, best.ssq);
          };
          if (!result.converged) ++failed, note("not converged: " + result.termination);
          if (result.ssq <= best.ssq * (1 + 1e-6)) {
            ++reached;
          } else {
            note("above the best minimum");
          }
          starts_at_best += result.starts_at_best;
          if (result.profile_minima > 1) {
            ++joined;
            note("the intervals span " + std::to_string(result.profile_minima) + " minima");
          }
          if (!check_deck(result.fitted_deck).empty()) ++unphysical, note("unphysical");
          for (const ParameterEstimate& e : result.parameters) {
            const double value = *find_deck_value(truth, e.name);
            ++intervals;
            const double low = e.profile_low.value_or(-INFINITY);
            const double high = e.profile_high.value_or(INFINITY);
            if (low <= value && value <= high) {
              ++covered;
            } else {
              char text[160];
              std::snprintf(text, sizeof text, "%s = %.6g outside [%.6g, %.6g], estimate %.6g",
                            e.name.c_str(), value, low, high, e.value);
              note(text);
            }
          }
        } catch (const std::exception& error) {
          ++failed;
          std::fprintf(stderr, "%s, replicate %d: %s\n", experiment.name, r, error.what());
        }
      }
    }
  }
  state.counters["fits"] = fits;
  state.counters["reached_best"] = static_cast<double>(reached) / fits;
  state.counters["failed"] = failed;
  state.counters["unphysical"] = unphysical;
  state.counters["intervals"] = intervals;
  const double coverage = static_cast<double>(covered) / intervals;
  state.counters["coverage"] = coverage;
  // The binomial standard deviation of the coverage: at 95 % and 450 intervals, 1.0 %.
  state.counters["coverage_spread"] = std::sqrt(coverage * (1 - coverage) / intervals);
  state.counters["starts_at_best"] = static_cast<double>(starts_at_best) / fits;
  state.counters["joined_minima"] = joined;  // fits whose intervals span several minima
}
BENCHMARK(BM_SyntheticSuite)
    ->ArgNames({"bounds", "replicates", "experiment"})
    ->ArgsProduct({{0, 1}, {30}, {0, 1, 2, 3, 4}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
