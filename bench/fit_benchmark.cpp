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
#include "fit/synthetic_experiments.h"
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
// rate) from 100 noisy points at two depths, with the default starts (sixteen for five values);
// with profile intervals when the second argument is 1.
void BM_FitFullModelFiveParameters100Points(benchmark::State& state) {
  const TransportInput truth = read_deck(kExamples / "pulse_column.inp");
  std::vector<Observation> data;
  for (int i = 1; i <= 50; ++i) {
    data.push_back(Observation{8.0 * i, 10.0, 0.0});
    data.push_back(Observation{8.0 * i, 30.0, 0.0});
  }
  std::mt19937_64 random(3);
  synthetic::add_noisy_values(truth, data, 0.01, random);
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

// The synthetic suite: thirty replicates of each experiment of tests/fit/synthetic_experiments.h
// (mobile-immobile tracer, step inflow, flux-averaged at the outlet; two-site kinetic sorption,
// pulse, outlet flux; both at once with five free values, pulse, resident at 10 and 30; mobile-
// immobile water with decay, step, resident at 15). Each is fitted from the truth with one start
// (the best minimum) and from the drawn start with the default options (with the user's bounds
// 0:1 for fractions and 0:1e6 for the rest when the first argument is 1). Counters: the share of
// fits that reach the best minimum, of estimates outside the physical range, of failures, and of
// profile intervals that cover the truth, with its binomial spread (thirty replicates give 450
// intervals, enough to tell 95 % from 88 %). The experiment is one of them (its index) or all;
// the replicates run from `first`. Each replicate draws from its own seed, so that any one can be
// run again alone.
void BM_SyntheticSuite(benchmark::State& state) {
  const bool user_bounds = state.range(0) != 0;
  const int first = static_cast<int>(state.range(1));
  const int replicates = static_cast<int>(state.range(2));
  const auto chosen = static_cast<std::size_t>(state.range(3));
  const TransportInput base = read_deck(kExamples / "pulse_column.inp");
  int fits = 0, reached = 0, failed = 0, unphysical = 0, intervals = 0, covered = 0;
  int starts_at_best = 0, joined = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < std::size(synthetic::kExperiments); ++k) {
      if (chosen < std::size(synthetic::kExperiments) && k != chosen) continue;
      const synthetic::Experiment& experiment = synthetic::kExperiments[k];
      for (int r = first; r < first + replicates; ++r) {
        const synthetic::Replicate replicate = synthetic::make_replicate(base, k, r, user_bounds);
        const TransportInput& truth = replicate.truth;
        const FitOptions options;  // the defaults
        ++fits;
        try {
          const FitResult best =
              fit_deck(truth, replicate.data, replicate.free, synthetic::from_the_truth());
          const FitResult result =
              fit_deck(replicate.start, replicate.data, replicate.free, options);
          // Each fit that misses a target is named on standard error, to be looked into.
          const auto note = [&](const std::string& what) {
            std::fprintf(stderr, "%s, replicate %d: %s (SSQ %.9g, best %.9g)\n", experiment.name, r,
                         what.c_str(), result.ssq, best.ssq);
          };
          if (!result.converged) ++failed, note("not converged: " + result.termination);
          if (result.ssq <= best.ssq * (1 + synthetic::kReachedBest)) {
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
          int held = 0;
          for (const ParameterEstimate& e : result.parameters) {
            const double value = *find_deck_value(truth, e.name);
            ++intervals;
            const double low = e.profile_low.value_or(-INFINITY);
            const double high = e.profile_high.value_or(INFINITY);
            if (low <= value && value <= high) {
              ++covered, ++held;
            } else {
              char text[160];
              std::snprintf(text, sizeof text, "%s = %.6g outside [%.6g, %.6g], estimate %.6g",
                            e.name.c_str(), value, low, high, e.value);
              note(text);
            }
          }
          // Every replicate's line, so that a long run can be read (and stopped) as it goes.
          std::fprintf(stderr,
                       "%s, replicate %d: SSQ %.9g, best %.9g, %d starts at the best, %d minima, "
                       "%d of %zu intervals hold the truth\n",
                       experiment.name, r, result.ssq, best.ssq, result.starts_at_best,
                       result.profile_minima, held, result.parameters.size());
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
// Thirty replicates, or the first or second fifteen of them (to share a run between machines or
// to take it up again: each replicate gives the same result whichever run holds it).
BENCHMARK(BM_SyntheticSuite)
    ->ArgNames({"bounds", "first", "replicates", "experiment"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (const int bounds : {0, 1}) {
        for (const int experiment : {0, 1, 2, 3, 4}) {
          b->Args({bounds, 0, 30, experiment});
          b->Args({bounds, 0, 15, experiment});
          b->Args({bounds, 15, 15, experiment});
        }
      }
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
