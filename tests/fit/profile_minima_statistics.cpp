// A fit whose 95 % likelihood region has several pieces: its profile intervals join every
// minimum the starts find below the profile level. Minutes of fitting under the sanitizers, so
// it runs with the statistical checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <variant>

#include "deck/input_deck.h"
#include "fit/fit.h"
#include "fit/forward_model.h"

namespace tavo {
namespace {

TransportInput example_deck(const std::string& name) {
  std::ifstream in(std::filesystem::path(TAVO_EXAMPLES) / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return std::get<TransportInput>(read_input_deck(text.str()));
}

std::vector<FreeParameter> free_names(std::initializer_list<const char*> names) {
  std::vector<FreeParameter> free;
  for (const char* name : names) free.push_back(FreeParameter{name});
  return free;
}

// The deck's concentrations at the observations' points, as the fit computes them.
std::vector<double> model_at(const TransportInput& deck, std::span<const Observation> rows) {
  const ForwardModel model(deck, {}, rows, fit_evaluation_options());
  return model.values({});
}

TEST(ProfileMinima, EveryMinimumBelowTheProfileLevelLiesInsideTheProfileIntervals) {
  // Five values of the full model from 60 resident concentrations at two depths with 2 % noise,
  // from a start up to a decade off: the data leave several valleys whose least SSQ lies below
  // the profile level, and a profile set out from the estimate follows its own valley only.
  // Each converged start's end below the level belongs to the 95 % likelihood region, so
  // every interval holds it.
  const TransportInput truth = example_deck("pulse_column.inp");
  std::vector<Observation> rows;
  for (const double x : {10.0, 30.0}) {
    for (int i = 1; i <= 30; ++i) rows.push_back(Observation{400.0 * i / 30, x, 0.0});
  }
  std::mt19937_64 random(3);
  const std::vector<double> values = model_at(truth, rows);
  const double largest = *std::max_element(values.begin(), values.end());
  std::normal_distribution<double> noise(0.0, 0.02 * largest);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].concentration = values[i] + noise(random);
  TransportInput start = truth;
  start.D = 0.3, start.PHI = 0.9, start.ALFA = 0.2, start.KM = 0.2, start.km2 = 0.5;
  const FitResult result = fit_deck(start, rows, free_names({"D", "PHI", "ALFA", "KM", "km2"}));
  ASSERT_TRUE(result.converged) << result.termination;
  EXPECT_GE(result.profile_minima, 2);
  const double level =
      result.ssq + *result.t_quantile * *result.t_quantile * result.ssq / result.dof;
  int ends = 0;
  for (const StartOutcome& from : result.starts) {
    if (!from.converged || !(from.ssq < level)) continue;
    ++ends;
    for (std::size_t j = 0; j < result.parameters.size(); ++j) {
      const ParameterEstimate& e = result.parameters[j];
      EXPECT_LE(e.profile_low.value_or(-INFINITY), from.final[j]) << e.name;
      EXPECT_GE(e.profile_high.value_or(INFINITY), from.final[j]) << e.name;
    }
  }
  EXPECT_GT(ends, result.starts_at_best);
}

}  // namespace
}  // namespace tavo
