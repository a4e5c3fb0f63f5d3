#include "fit/forward_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <variant>

#include "app/program_runner.h"
#include "deck/input_deck.h"
#include "model/transport_problem.h"

namespace tavo {
namespace {

TransportInput pulse_column() {
  return std::get<TransportInput>(read_input_deck(
      testing::read_file(std::filesystem::path(TAVO_EXAMPLES) / "pulse_column.inp")));
}

TEST(ForwardModel, ObservationsSharingTimesGetTheValuesOfSinglePoints) {
  // Rows in no order: equally spaced depths at one time (one profile row), uneven depths, the
  // same point observed in both regions, a point before time zero.
  const std::vector<Observation> rows = {
      {50, 20, 0, 1, Observed::mobile},  {50, 10, 0, 1, Observed::immobile},
      {50, 0.5, 0, 1, Observed::mobile}, {50, 15, 0, 1, Observed::mobile},
      {50, 10, 0, 1, Observed::mobile},  {100, 3, 0, 1, Observed::mobile},
      {100, 4, 0, 1, Observed::mobile},  {100, 11, 0, 1, Observed::immobile},
      {-1, 3, 0, 1, Observed::mobile},   {7, 30, 0, 1, Observed::immobile},
  };
  const TransportInput deck = pulse_column();
  const ForwardModel model(deck, {}, rows, fit_evaluation_options());
  const std::vector<double> values = model.values({});

  const TransportProblem problem = *make_transport_problem(deck);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PointRequest point{rows[i].time, rows[i].position};
    const PointResult single =
        evaluate_points(problem, std::span(&point, 1), fit_evaluation_options())[0];
    const double expected = rows[i].observe == Observed::mobile ? single.Cm : single.Cim;
    // A profile row forms its positions afresh (a unit in the last place) and shares the
    // x-independent part of the solution: equal to rounding.
    EXPECT_NEAR(values[i], expected, 1e-13) << i;
  }
  EXPECT_EQ(values[8], deck.CM0);
}

TEST(ForwardModel, DifferencesMatchTheDerivativeOfTheClosedForm) {
  // Resident concentration of the equilibrium model with a flux inlet in a semi-infinite column
  // (Lindstrom et al. 1967): its derivative in D, differenced in long double from the closed
  // form, against the model's central difference.
  TransportInput deck = std::get<TransportInput>(read_input_deck(
      testing::read_file(std::filesystem::path(TAVO_EXAMPLES) / "sand_column/sand_column.inp")));
  deck.Q = 2.45;
  deck.D = 0.15;
  const auto closed_form = [](long double v, long double D, long double x, long double t) {
    const long double a = (x - v * t) / (2 * std::sqrt(D * t));
    const long double b = (x + v * t) / (2 * std::sqrt(D * t));
    return 0.5L * std::erfc(a) +
           std::sqrt(v * v * t / (3.14159265358979323846L * D)) * std::exp(-a * a) -
           0.5L * (1 + v * x / D + v * v * t / D) * std::exp(v * x / D) * std::erfc(b);
  };
  std::vector<Observation> rows;
  for (double t = 3.0; t <= 6.0; t += 0.25) rows.push_back({t, 11.0, 0});
  const std::vector<FreeParameter> free = {{"D"}};
  const ForwardModel model(deck, free, rows, fit_evaluation_options());
  const std::vector<double> x = {0.15};
  const std::vector<double> values = model.values(x);
  const std::vector<double> J = model.jacobian(x, values);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const long double t = rows[i].time;
    EXPECT_NEAR(values[i], static_cast<double>(closed_form(2.45L, 0.15L, 11.0L, t)), 1e-11);
    const long double h = 1e-6L;
    const double derivative = static_cast<double>(
        (closed_form(2.45L, 0.15L + h, 11.0L, t) - closed_form(2.45L, 0.15L - h, 11.0L, t)) /
        (2 * h));
    // Differences of a model good to about 1e-12 with a step of 1e-4 relative: about 1e-7.
    EXPECT_NEAR(J[i], derivative, 1e-6 * std::max(1.0, std::fabs(derivative))) << t;
  }
}

}  // namespace
}  // namespace tavo
