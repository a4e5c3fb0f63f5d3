// Speed of fits: a small one (three parameters, 35 points, one start) and one of the full model
// (mobile-immobile water and kinetic sorption, five parameters, 100 points, eight starts).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>

#include "deck/input_deck.h"
#include "fit/fit.h"
#include "fit/observations.h"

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
// rate) from 100 noisy points at two depths, from the deck's values and seven drawn starts.
void BM_FitFullModelFiveParameters100PointsEightStarts(benchmark::State& state) {
  const TransportInput truth = read_deck(kExamples / "pulse_column.inp");
  std::vector<Observation> data;
  for (int i = 1; i <= 50; ++i) {
    data.push_back(Observation{8.0 * i, 10.0, 0.0});
    data.push_back(Observation{8.0 * i, 30.0, 0.0});
  }
  const ForwardModel model(truth, {}, data, fit_evaluation_options());
  const std::vector<double> values = model.values({});
  std::mt19937_64 random(3);
  std::normal_distribution<double> noise(0.0, 0.005);
  for (std::size_t i = 0; i < data.size(); ++i) data[i].concentration = values[i] + noise(random);

  TransportInput deck = truth;
  deck.D *= 1.5;
  deck.PHI = 0.5;
  deck.ALFA *= 0.5;
  deck.KM *= 1.3;
  deck.km2 *= 2;
  const std::vector<FreeParameter> free = {
      {"D", 0.1, 10}, {"PHI", 0.2, 1}, {"ALFA", 1e-3, 1}, {"KM", 0.05, 5}, {"km2", 1e-3, 10}};
  FitOptions options;
  options.starts = 8;
  options.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const FitResult result = fit_deck(deck, data, free, options);
    state.counters["starts_at_best"] = result.starts_at_best;
    benchmark::DoNotOptimize(result.ssq);
  }
}
BENCHMARK(BM_FitFullModelFiveParameters100PointsEightStarts)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
