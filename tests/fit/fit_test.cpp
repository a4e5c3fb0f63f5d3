#include "fit/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <variant>

#include "app/program_runner.h"
#include "deck/deck_parameters.h"
#include "deck/input_deck.h"
#include "fit/fit_report.h"
#include "fit/free_parameters.h"
#include "model/transport_problem.h"
#include "solve/deck_checks.h"
#include "test_util.h"

namespace tavo {
namespace {

const std::filesystem::path kExamples = TAVO_EXAMPLES;

TransportInput example_deck(const std::string& path) {
  return std::get<TransportInput>(read_input_deck(testing::read_file(kExamples / path)));
}

std::vector<Observation> sand_column_data() {
  const std::string path = (kExamples / "sand_column/sand-column-step-11cm.csv").string();
  return std::get<std::vector<Observation>>(read_observations(testing::read_file(path), path));
}

std::vector<FreeParameter> free_names(std::initializer_list<const char*> names) {
  std::vector<FreeParameter> free;
  for (const char* name : names) free.push_back(FreeParameter{name});
  return free;
}

const ParameterEstimate& estimate(const FitResult& result, const std::string& name) {
  for (const ParameterEstimate& e : result.parameters) {
    if (e.name == name) return e;
  }
  throw std::out_of_range(name);
}

// The deck's concentrations at the observations' points, as the fit computes them.
std::vector<double> model_at(const TransportInput& deck, std::span<const Observation> rows) {
  const ForwardModel model(deck, {}, rows, fit_evaluation_options());
  return model.values({});
}

TEST(Fit, SandColumnAgreesWithThePublishedFit) {
  // The published least-squares fit of this breakthrough curve (equilibrium model, flux inlet,
  // semi-infinite column), as given in examples/sand_column/README.md: v = 2.4515 (standard
  // error 0.00148), D = 0.15400 (0.00252), SSQ 0.0017016, RMSE 0.00697.
  const FitResult result = fit_deck(example_deck("sand_column/sand_column.inp"), sand_column_data(),
                                    free_names({"Q", "D"}));
  ASSERT_TRUE(result.converged) << result.termination;
  const ParameterEstimate& v = estimate(result, "Q");
  const ParameterEstimate& D = estimate(result, "D");
  EXPECT_LE(std::fabs(v.value - 2.4515), 0.1 * 0.00148) << v.value;
  EXPECT_LE(std::fabs(D.value - 0.15400), 0.1 * 0.00252) << D.value;
  ASSERT_TRUE(v.std_error && D.std_error);
  EXPECT_TRUE(testing::MatchesDigits(*v.std_error, 0.00148, 3));
  EXPECT_TRUE(testing::MatchesDigits(*D.std_error, 0.00252, 3));
  EXPECT_TRUE(testing::MatchesDigits(*v.ci_low, 2.4485, 5));
  EXPECT_TRUE(testing::MatchesDigits(*v.ci_high, 2.4545, 5));
  EXPECT_TRUE(testing::MatchesDigits(*D.ci_low, 0.14888, 5));
  EXPECT_TRUE(testing::MatchesDigits(*D.ci_high, 0.15913, 5));
  EXPECT_TRUE(testing::MatchesDigits(result.ssq, 0.0017016, 5));
  EXPECT_TRUE(testing::MatchesDigits(result.rmse, 0.00697, 3));
  EXPECT_EQ(result.n, 35);
  EXPECT_EQ(result.dof, 33);
  EXPECT_FALSE(result.singular);
  ASSERT_EQ(result.correlation.size(), 4u);
  EXPECT_EQ(result.correlation[1], result.correlation[2]);
  EXPECT_DOUBLE_EQ(*result.correlation[0], 1.0);
  // The fitted deck is the deck with the estimates in place.
  EXPECT_EQ(result.fitted_deck.Q, v.value);
  EXPECT_EQ(result.fitted_deck.D, D.value);
  EXPECT_NEAR(result.groups.P, 11.0 * v.value / D.value, 1e-9);
}

TEST(Fit, IntervalsCoverTheTrueValuesNineteenTimesInTwenty) {
  // Synthetic breakthrough curves from known v and D with Gaussian noise: the 95 % intervals,
  // linear and profile, must hold the true values in about 95 % of the replicates. With 2 x 120
  // intervals the binomial spread at 95 % is 1.4 %, so 88 % coverage would fall five spreads
  // short.
  TransportInput deck = example_deck("sand_column/sand_column.inp");
  deck.Q = 2.45;
  deck.D = 0.15;
  std::vector<Observation> rows;
  for (int i = 0; i < 16; ++i) rows.push_back(Observation{3.0 + 0.2 * i, 11.0, 0.0});
  const std::vector<double> truth = model_at(deck, rows);
  std::mt19937_64 random(2024);
  std::normal_distribution<double> noise(0.0, 0.02);
  constexpr int kReplicates = 120;
  int covered = 0, profile_covered = 0, total = 0;
  FitOptions options;
  options.threads = 1;
  options.starts = 1;
  for (int r = 0; r < kReplicates; ++r) {
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].concentration = truth[i] + noise(random);
    const FitResult result = fit_deck(deck, rows, free_names({"Q", "D"}), options);
    ASSERT_TRUE(result.converged) << result.termination;
    for (const auto& [name, value] : {std::pair{"Q", 2.45}, std::pair{"D", 0.15}}) {
      const ParameterEstimate& e = estimate(result, name);
      ++total;
      if (*e.ci_low <= value && value <= *e.ci_high) ++covered;
      // Both sides are bounded by these data; the profile interval is inside the range.
      ASSERT_TRUE(e.profile_low && e.profile_high) << name;
      EXPECT_GT(*e.profile_low, 0);
      if (*e.profile_low <= value && value <= *e.profile_high) ++profile_covered;
    }
  }
  for (const int count : {covered, profile_covered}) {
    const double coverage = static_cast<double>(count) / total;
    RecordProperty("coverage", std::to_string(coverage));
    EXPECT_GT(coverage, 0.91);
    EXPECT_LT(coverage, 0.985);
  }
}

TEST(Fit, NoiseFreeDataGiveBackTheFullModelsParameters) {
  // Mobile-immobile water with kinetic sorption and a pulse of unknown length: data made by the
  // model itself at known values are fitted from values 20-40 % off.
  TransportInput truth = example_deck("pulse_column.inp");
  std::vector<Observation> rows;
  for (int i = 1; i <= 30; ++i) {
    rows.push_back(Observation{12.0 * i, 30.0, 0.0});
    rows.push_back(
        Observation{8.0 * i, 10.0, 0.0, 1.0, i % 2 == 0 ? Observed::immobile : Observed::mobile});
  }
  const std::vector<double> values = model_at(truth, rows);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].concentration = values[i];

  TransportInput start = truth;
  start.D *= 1.3;
  start.ALFA *= 0.7;
  start.km2 *= 1.4;
  start.THIST[1] = 15;  // the pulse ends at (THIST(1) + THIST(2)) / 2: 7.5 instead of 10
  const std::vector<FreeParameter> free = {
      {"D", 0.01, 10}, {"ALFA", 1e-4, 1}, {"km2", 1e-3, 10}, {"THIST(2)", 5, 40}};
  const FitResult result = fit_deck(start, rows, free);
  ASSERT_TRUE(result.converged) << result.termination;
  EXPECT_NEAR(estimate(result, "D").value, truth.D, 1e-6 * truth.D);
  EXPECT_NEAR(estimate(result, "ALFA").value, truth.ALFA, 1e-6 * truth.ALFA);
  EXPECT_NEAR(estimate(result, "km2").value, truth.km2, 1e-6 * truth.km2);
  EXPECT_NEAR(estimate(result, "THIST(2)").value, truth.THIST[1], 1e-6 * truth.THIST[1]);
  EXPECT_LT(result.rmse, 1e-9);
}

TEST(Fit, AnInjectedMassAndTheDecayOfASourceAreFreeValues) {
  // A pulse of unknown mass and an exponentially decaying source of unknown rate in the pulse
  // column: data made by the model itself are fitted from values 30-50 % off.
  TransportInput truth = example_deck("pulse_column.inp");
  truth.CHIST = {0.0, 0.0};
  truth.inflow_conditions.dirac = {{2.0, 5.0}};
  truth.inflow_conditions.exponential = {{0.0, 0.5, 0.05, 20.0, 200.0}};
  std::vector<Observation> rows;
  for (int i = 1; i <= 30; ++i) rows.push_back(Observation{10.0 * i, 10.0, 0.0});
  const std::vector<double> values = model_at(truth, rows);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].concentration = values[i];

  TransportInput start = truth;
  start.inflow_conditions.dirac[0].mass = 3.0;
  start.inflow_conditions.exponential[0].lambda = 0.03;
  const FitResult result =
      fit_deck(start, rows, free_names({"dirac.mass(1)", "exponential.lambda(1)"}));
  ASSERT_TRUE(result.converged) << result.termination;
  EXPECT_NEAR(estimate(result, "dirac.mass(1)").value, 2.0, 1e-6);
  EXPECT_NEAR(estimate(result, "exponential.lambda(1)").value, 0.05, 1e-8);
  EXPECT_EQ(result.fitted_deck.inflow_conditions.dirac[0].mass,
            estimate(result, "dirac.mass(1)").value);
  // The fitted deck keeps its conditions, which only a keyword deck can hold.
  EXPECT_NE(format_deck_with(result.fitted_deck, {}, "").find("\n[[inflow.dirac]]"),
            std::string::npos);
  EXPECT_EQ(*free_parameter_problem(start, FreeParameter{"dirac.mass(2)"}),
            "dirac.mass(2) is not a value of this deck (a list entry beyond the deck's list, or "
            "not a list)");
}

TEST(Fit, ParametersTheDataCannotDetermineAreReportedAsSuch) {
  // With no sorbent, Q and THETA enter only as the velocity Q / THETA: any change of one can be
  // undone by the other. L does not enter a semi-infinite column at all.
  const FitResult result = fit_deck(example_deck("sand_column/sand_column.inp"), sand_column_data(),
                                    free_names({"Q", "THETA", "D", "L"}));
  EXPECT_TRUE(result.singular);
  for (const char* name : {"Q", "THETA", "L"}) {
    const ParameterEstimate& e = estimate(result, name);
    EXPECT_FALSE(e.determined) << name;
    EXPECT_FALSE(e.std_error || e.ci_low || e.ci_high) << name;
  }
  const ParameterEstimate& D = estimate(result, "D");
  ASSERT_TRUE(D.determined && D.std_error);
  EXPECT_TRUE(std::isfinite(*D.std_error));
  for (std::size_t a = 0; a < 4; ++a) {
    for (std::size_t b = 0; b < 4; ++b) {
      const auto& r = result.correlation[a * 4 + b];
      EXPECT_EQ(r.has_value(), result.parameters[a].determined && result.parameters[b].determined);
      if (r) {
        EXPECT_TRUE(std::isfinite(*r));
      }
    }
  }
}

TEST(Fit, RunningOutOfIterationsIsNotConvergence) {
  FitOptions options;
  options.max_iterations = 1;
  const FitResult result = fit_deck(example_deck("sand_column/sand_column.inp"), sand_column_data(),
                                    free_names({"Q", "D"}), options);
  EXPECT_FALSE(result.converged);
  EXPECT_EQ(result.iterations, 1);
  EXPECT_FALSE(result.fitted.empty());
}

TEST(Fit, StartsSpreadOverTheBoundsAndAllReachTheBestFit) {
  // A fraction is drawn over its whole range, a positive value log-uniformly within a decade of
  // the deck's value, also when its bounds are 0 and 1e6.
  TransportInput sand = example_deck("sand_column/sand_column.inp");
  sand.FM = 1;  // on the end of its range: the first start moves inside
  const std::vector<FreeParameter> wide = {{"FM", 0, 1}, {"D", 0, 1e6}};
  const std::vector<SearchAxis> axes = search_axes(sand, wide, sand_column_data());
  const std::vector<double> deck_values = {1.0, 0.3};
  const auto drawn = fit_starts(deck_values, axes, 9, 5);
  ASSERT_EQ(drawn.size(), 9u);
  EXPECT_NEAR(value_at(axes[0], drawn[0][0]), 0.99, 1e-12);
  EXPECT_DOUBLE_EQ(value_at(axes[1], drawn[0][1]), 0.3);
  // Latin hypercube: the 8 drawn points fill 8 strata of each side.
  std::vector<int> f_strata, d_strata;
  for (std::size_t s = 1; s < drawn.size(); ++s) {
    const double f = value_at(axes[0], drawn[s][0]);
    const double D = value_at(axes[1], drawn[s][1]);
    f_strata.push_back(static_cast<int>((f - 0.02) / 0.96 * 8));
    d_strata.push_back(static_cast<int>((std::log10(D / 0.3) + 1) / 2 * 8));
  }
  std::sort(f_strata.begin(), f_strata.end());
  std::sort(d_strata.begin(), d_strata.end());
  EXPECT_EQ(f_strata, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(d_strata, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

  const std::vector<FreeParameter> free = {{"Q", 1, 4}, {"D", 1e-3, 1e1}};
  // Every start, also those far off (v = 1.28, D = 0.063 in the deck), ends at the same fit.
  TransportInput deck = example_deck("sand_column/sand_column.inp");
  deck.Q = 1.28;
  deck.D = 0.063;
  FitOptions options;
  options.starts = 6;
  const FitResult result = fit_deck(deck, sand_column_data(), free, options);
  ASSERT_TRUE(result.converged);
  ASSERT_EQ(result.starts.size(), 6u);
  EXPECT_EQ(result.starts[0].initial, (std::vector<double>{1.28, 0.063}));
  EXPECT_EQ(result.starts_at_best, 6);
  // The initial values reported are the winning start's: the converged start of least SSQ.
  const auto won =
      std::min_element(result.starts.begin(), result.starts.end(),
                       [](const StartOutcome& a, const StartOutcome& b) { return a.ssq < b.ssq; });
  EXPECT_EQ(won->initial,
            (std::vector<double>{estimate(result, "Q").initial, estimate(result, "D").initial}));
  EXPECT_TRUE(testing::MatchesDigits(result.ssq, 0.0017016, 5));
  EXPECT_NEAR(estimate(result, "Q").value, 2.4515, 0.1 * 0.00148);
}

// Mobile-immobile water and kinetic sorption at their true values, with all sorption sites
// instantaneous (FM = FIM = 1), observed at the outlet with 1 % noise.
struct EquilibriumSites {
  TransportInput truth = example_deck("pulse_column.inp");
  std::vector<Observation> rows;
  EquilibriumSites() {
    truth.FM = truth.FIM = 1;
    for (int i = 1; i <= 50; ++i) rows.push_back(Observation{8.0 * i, 30.0, 0.0});
    const std::vector<double> values = model_at(truth, rows);
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0.0, 0.01 * 0.3);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].concentration = values[i] + noise(random);
  }
};

TEST(Fit, AStopWhereNoValueChangesThePredictionsIsNotConvergence) {
  // With KM a million times too large, the sorbed solute holds everything back and no value
  // moves the concentrations at the outlet, which stay 0: the gradient vanishes without a
  // minimum, whatever the SSQ.
  const EquilibriumSites data;
  TransportInput start = data.truth;
  start.KM = 1e6;
  FitOptions options;
  options.starts = 1;
  options.profiles = false;
  const FitResult result = fit_deck(start, data.rows, free_names({"D", "KM", "FM"}), options);
  EXPECT_FALSE(result.converged);
  EXPECT_FALSE(result.starts[0].converged);
  EXPECT_NE(result.termination.find("no free value changes the predictions"), std::string::npos)
      << result.termination;
  for (const double c : result.fitted) EXPECT_LT(std::fabs(c), 1e-12);
}

TEST(Fit, EstimatesStayPhysicalAndTheProfileOfAValueOnItsBoundIsOneSided) {
  // The data favour FM = 1, the end of its range. Unbounded, the old fit put FM near 2.
  const EquilibriumSites data;
  TransportInput start = data.truth;
  start.FM = 0.5;
  start.D *= 3;
  FitOptions options;
  options.starts = 4;
  const FitResult result = fit_deck(start, data.rows, free_names({"D", "FM", "km2"}), options);
  ASSERT_TRUE(result.converged) << result.termination;
  for (const ParameterEstimate& e : result.parameters) {
    const ValueRange range = *physical_range(data.truth, e.name);
    EXPECT_TRUE(range.holds(e.value)) << e.name << " = " << e.value;
    EXPECT_EQ(e.lower, range.lower) << e.name;
    ASSERT_TRUE(e.profiled);
    EXPECT_TRUE(range.holds(e.profile_low.value_or(e.value))) << e.name;
    EXPECT_TRUE(range.holds(e.profile_high.value_or(e.value))) << e.name;
  }
  // The fitted deck passes every deck check (a run with --strict takes it).
  EXPECT_TRUE(check_deck(result.fitted_deck).empty());
  const ParameterEstimate& FM = estimate(result, "FM");
  if (FM.at_bound) {
    EXPECT_EQ(FM.value, 1.0);
    EXPECT_EQ(FM.profile_high, 1.0);
  }
  ASSERT_TRUE(FM.profile_low.has_value());
  EXPECT_LT(*FM.profile_low, 1.0);
}

TEST(Fit, ARateWithoutSitesToActOnIsUndeterminedNotUnconverged) {
  // With every sorption site instantaneous in the data, a fit that leaves sites kinetic can
  // only make them act at once: km2 runs toward infinity, where the fit no longer changes (and
  // FM then no longer matters either). That is a least SSQ with km2 undetermined and its
  // profile open above, not a failure; from some starts the data favour FM just below 1 with a
  // slow rate instead.
  const EquilibriumSites data;
  FitOptions options;
  options.starts = 1;
  const struct { double FM, km2; } starts[] = {{0.1, 50.0}, {0.3, 500.0}, {0.6, 500.0}, {0.1, 5.0}};
  int ran_off = 0;
  for (const auto& from : starts) {
    TransportInput start = data.truth;
    start.FM = from.FM;
    start.km2 = from.km2;
    const FitResult result = fit_deck(start, data.rows, free_names({"D", "FM", "km2"}), options);
    ASSERT_TRUE(result.converged) << from.FM << " " << from.km2 << ": " << result.termination;
    const ParameterEstimate& km2 = estimate(result, "km2");
    if (km2.value > 1e6) {
      ++ran_off;
      EXPECT_FALSE(km2.determined);
      EXPECT_FALSE(km2.std_error.has_value());
      EXPECT_FALSE(km2.profile_high.has_value());
      EXPECT_TRUE(result.singular);
    }
    EXPECT_TRUE(estimate(result, "D").determined);
  }
  EXPECT_GE(ran_off, 3);
}

TEST(Fit, ProfilesOfAPairOnlyTheRatioOfWhichMattersAreOpenOrWide) {
  // Without sorption, the sand column's curve depends on Q and THETA only through v = Q /
  // THETA = 2.4515: the data allow any THETA in (0, 1] and any Q up to 2.4515 (THETA = 1).
  FitOptions options;
  options.starts = 2;
  const FitResult result = fit_deck(example_deck("sand_column/sand_column.inp"), sand_column_data(),
                                    free_names({"Q", "THETA", "D"}), options);
  ASSERT_TRUE(result.converged) << result.termination;
  const ParameterEstimate& Q = estimate(result, "Q");
  const ParameterEstimate& THETA = estimate(result, "THETA");
  EXPECT_FALSE(Q.determined);
  EXPECT_FALSE(THETA.determined);
  // Open, or at least four decades below the estimate.
  EXPECT_LE(Q.profile_low.value_or(0), 1e-4 * 2.4515);
  EXPECT_LE(THETA.profile_low.value_or(0), 1e-4);
  ASSERT_TRUE(Q.profile_high && THETA.profile_high);
  EXPECT_NEAR(*Q.profile_high, 2.4515, 0.01);
  EXPECT_EQ(*THETA.profile_high, 1.0);
  // D is determined as with v alone (0.15400, standard error 0.00252).
  EXPECT_TRUE(estimate(result, "D").determined);
  EXPECT_NEAR(estimate(result, "D").value, 0.15400, 0.1 * 0.00252);
}

TEST(Fit, ProfileIntervalsEndWhereTheProfileReachesTheLevel) {
  // Mobile-immobile water with decay, a step observed at 15 cm with 2 % noise (a replicate of
  // the benchmark's synthetic suite on which profile sides once stopped at the estimate). At
  // each end of a profile interval, a separate fit of the other values with this one held there
  // must rise above the least SSQ by t^2 s^2; halfway there, by less.
  TransportInput truth = example_deck("pulse_column.inp");
  truth.RHOb = 0, truth.PHI = 0.6, truth.ALFA = 0.02, truth.LM = truth.LIM = 0.003;
  truth.CHIST[1] = 1;
  const std::string path = std::string(TAVO_TEST_DATA) + "/decay_step_15cm.csv";
  const auto rows =
      std::get<std::vector<Observation>>(read_observations(testing::read_file(path), path));
  const std::vector<FreeParameter> free = free_names({"D", "ALFA", "LM"});
  FitOptions options;
  options.starts = 1;
  const FitResult result = fit_deck(truth, rows, free, options);
  ASSERT_TRUE(result.converged) << result.termination;
  const double s2 = result.ssq / result.dof;
  const double t = *result.t_quantile;
  FitOptions held_options;
  held_options.starts = 1;
  held_options.profiles = false;
  // z of the least SSQ with `name` held at `value`, the others fitted from the estimate and
  // from the truth.
  auto z_at = [&](const std::string& name, double value) {
    std::vector<FreeParameter> others;
    for (const FreeParameter& p : free) {
      if (p.name != name) others.push_back(p);
    }
    double least = INFINITY;
    for (TransportInput from : {result.fitted_deck, truth}) {
      *find_deck_value(from, name) = value;
      least = std::min(least, fit_deck(from, rows, others, held_options).ssq);
    }
    return std::sqrt(std::max(least - result.ssq, 0.0) / s2);
  };
  int ends = 0;
  for (const ParameterEstimate& e : result.parameters) {
    for (const std::optional<double>& end : {e.profile_low, e.profile_high}) {
      if (!end || *end == e.lower || *end == e.upper) continue;
      ++ends;
      EXPECT_NEAR(z_at(e.name, *end), t, 0.03 * t) << e.name << " at " << *end;
      EXPECT_LT(z_at(e.name, (e.value + *end) / 2), t) << e.name;
    }
  }
  EXPECT_GE(ends, 5);
}

TEST(Fit, BoundsThatAreNotReachedDoNotChangeTheFit) {
  // From the same start, wide bounds that the search never meets give the fit without them.
  const EquilibriumSites data;
  TransportInput start = data.truth;
  start.D *= 0.3;
  start.ALFA *= 5;
  start.PHI = 0.4;
  FitOptions options;
  options.starts = 1;
  options.profiles = false;
  const FitResult free_fit = fit_deck(start, data.rows, free_names({"D", "PHI", "ALFA"}), options);
  const std::vector<FreeParameter> wide = {{"D", 1e-6, 1e6}, {"PHI", 0, 1}, {"ALFA", 0, 1e6}};
  const FitResult bounded = fit_deck(start, data.rows, wide, options);
  ASSERT_TRUE(free_fit.converged && bounded.converged);
  EXPECT_EQ(free_fit.ssq, bounded.ssq);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(free_fit.parameters[j].value, bounded.parameters[j].value);
  }
}

TEST(Fit, FluxAveragedObservations) {
  // The same data taken as flux-averaged concentrations: with a flux inlet these follow the
  // resident solution of a concentration inlet (Ogata and Banks 1961), whose least-squares fit
  // (SciPy's least_squares on the closed form, to 1e-15) is v = 2.43754427, D = 0.15270157,
  // SSQ 0.00169508775.
  std::vector<Observation> rows = sand_column_data();
  for (Observation& row : rows) row.observe = Observed::flux;
  const FitResult result =
      fit_deck(example_deck("sand_column/sand_column.inp"), rows, free_names({"Q", "D"}));
  ASSERT_TRUE(result.converged) << result.termination;
  EXPECT_NEAR(estimate(result, "Q").value, 2.43754427, 1e-6);
  EXPECT_NEAR(estimate(result, "D").value, 0.15270157, 1e-6);
  EXPECT_TRUE(testing::MatchesDigits(result.ssq, 0.00169508775, 8));
}

TEST(Fit, InputThatCannotBeFittedIsRefusedBeforeComputing) {
  const TransportInput deck = example_deck("sand_column/sand_column.inp");
  const std::vector<Observation> two = {Observation{3, 11, 0.1}, Observation{4, 11, 0.4, 0.0}};
  using Source = FitInputProblem::Source;
  const struct {
    std::vector<Observation> rows;
    std::vector<FreeParameter> free;
    Source source;
    int line;
    const char* problem;
  } cases[] = {
      {two, free_names({"Q", "D"}), Source::data, 0,
       "1 observation of positive weight cannot determine 2 free parameters"},
      {two, free_names({"Q", "Q"}), Source::free, 0, "Q is named twice"},
      {two, {}, Source::free, 0, "no free parameters are named"},
      {two, {{"D", 1, 2}}, Source::free, 0, "D: its deck value 0.3 lies outside its bounds 1:2"},
      {two,
       {{"D", 0.5, 0.1}},
       Source::free,
       0,
       "D: the lower bound 0.5 is not below the upper bound 0.1"},
  };
  for (const auto& c : cases) {
    const auto problem = check_fit_input(deck, c.rows, c.free, FitOptions{});
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->source, c.source);
    EXPECT_EQ(problem->line, c.line);
    if (c.problem != nullptr) {
      EXPECT_EQ(problem->problem, c.problem);
    }
    EXPECT_THROW(fit_deck(deck, c.rows, c.free), std::invalid_argument);
  }
  TransportInput no_solution = deck;
  no_solution.OUTFLOW_TYPE = 7;
  const auto problem = check_fit_input(no_solution, two, free_names({"D"}), FitOptions{});
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->source, Source::deck);
}

}  // namespace
}  // namespace tavo
