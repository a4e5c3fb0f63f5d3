#include "fit/field_parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <variant>

#include "app/program_runner.h"
#include "deck/deck_parameters.h"
#include "deck/input_deck.h"
#include "fit/derived_estimates.h"
#include "fit/fit.h"
#include "model/model_parameters.h"
#include "test_util.h"

namespace tavo {
namespace {

const std::filesystem::path kExamples = TAVO_EXAMPLES;

TransportInput example_deck(const std::string& path) {
  return std::get<TransportInput>(read_input_deck(testing::read_file(kExamples / path)));
}

// Every term of the model switched on, KM and KIM apart, so that each group depends on the
// values around the one it moves.
TransportInput full_deck() {
  TransportInput deck = example_deck("pulse_column.inp");
  deck.KIM = 0.3;
  deck.LM = 0.01, deck.LM1 = 0.02, deck.LM2 = 0.03;
  deck.LIM = 0.04, deck.LIM1 = 0.05, deck.LIM2 = 0.06;
  return deck;
}

TEST(FieldParameters, EachGroupTakesItsValueThroughItsDeckValuesAlone) {
  // The group read back from the deck (the report's own formulas) is the value set, and only
  // the deck values the group names have moved.
  struct Case {
    const char* name;
    double factor;  // of the group's value in the deck
    std::vector<const char*> moved;
  };
  const Case cases[] = {
      {"v", 1.7, {"Q"}},       {"R", 1.3, {"KM", "KIM"}}, {"R@KM", 1.2, {"KM"}},
      {"R@KIM", 0.9, {"KIM"}}, {"BETA", 0.8, {"PHI"}},    {"BETA@FM", 1.1, {"FM"}},
      {"BETA@f", 1.05, {"f"}}, {"OMEGA", 3.0, {"ALFA"}},  {"P", 0.5, {"D"}},
      {"KM0", 2.0, {"km2"}},   {"KIM0", 0.4, {"kim2"}},   {"EM1", 1.5, {"LM"}},
      {"EM2", 1.5, {"LM2"}},   {"EIM1", 1.2, {"LIM"}},    {"EIM2", 0.7, {"LIM2"}},
  };
  const TransportInput deck = full_deck();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(field_name_problem(deck, c.name));
    const double target = c.factor * *free_value_of(deck, c.name);
    TransportInput moved = deck;
    ASSERT_FALSE(set_free_value(moved, c.name, target));
    // The inverse formulas lose a few roundings.
    EXPECT_TRUE(testing::MatchesDigits(*free_value_of(moved, c.name), target, 13));
    std::vector<std::string> expected(c.moved.begin(), c.moved.end());
    EXPECT_EQ(moved_deck_values(deck, c.name), expected);
    for (const PhysicalParameterField& field : kPhysicalParameterFields) {
      const bool moves = std::find(expected.begin(), expected.end(), field.name) != expected.end();
      if (!moves) {
        EXPECT_EQ(moved.*field.member, deck.*field.member) << field.name;
      }
    }
  }
}

TEST(FieldParameters, GroupsSetTogetherEachKeepTheirValue) {
  // Set in their order, later groups do not disturb earlier ones (R, then BETA through PHI, then
  // P through D, which depends on PHI).
  TransportInput deck = full_deck();
  const std::vector<std::pair<std::string, double>> settings = {
      {"v", 0.6}, {"R", 2.5}, {"BETA", 0.55}, {"OMEGA", 4.0}, {"P", 30.0}, {"KM0", 3.0}};
  for (const auto& [name, value] : settings) ASSERT_FALSE(set_free_value(deck, name, value));
  for (const auto& [name, value] : settings) {
    EXPECT_TRUE(testing::MatchesDigits(*free_value_of(deck, name), value, 12)) << name;
  }
  for (std::size_t i = 1; i < settings.size(); ++i) {
    EXPECT_LT(setting_order(settings[i - 1].first), setting_order(settings[i].first));
  }
  EXPECT_EQ(setting_order("D"), 0);
}

TEST(FieldParameters, GroupsTheDeckCannotReachAreNamed) {
  TransportInput no_sorbent = full_deck();
  no_sorbent.RHOb = 0;
  TransportInput no_flow = full_deck();
  no_flow.Q = 0;
  TransportInput no_kinetic_sites = full_deck();
  no_kinetic_sites.FM = 1;
  const TransportInput deck = full_deck();
  struct Case {
    const TransportInput* deck;
    const char* name;
    const char* words;
  };
  const Case cases[] = {
      {&no_sorbent, "R", "cannot be reached through KM,KIM"},
      {&no_flow, "OMEGA", "cannot be reached through ALFA"},
      {&no_kinetic_sites, "KM0", "cannot be reached through km2"},
      {&deck, "BETA@D", "BETA is set through BETA@PHI, BETA@FM, BETA@f"},
      {&deck, "GAMMA", "GAMMA is not a value of this deck"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> problem = field_name_problem(*c.deck, c.name);
    ASSERT_TRUE(problem) << c.name;
    EXPECT_NE(problem->find(c.words), std::string::npos) << *problem;
  }
  // A value the group would need outside its range is refused and the deck left as it was.
  TransportInput moved = deck;
  const std::optional<std::string> problem = set_free_value(moved, "BETA", 0.99);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("would need PHI"), std::string::npos) << *problem;
  EXPECT_EQ(moved, deck);

  const std::vector<std::string> clash = {"BETA", "PHI"};
  EXPECT_TRUE(check_field_combination(deck, clash));
  const std::vector<std::string> f_and_r = {"R", "BETA@f"};
  EXPECT_TRUE(check_field_combination(deck, f_and_r));
  const std::vector<std::string> apart = {"v", "R", "BETA", "P", "THETA"};
  EXPECT_FALSE(check_field_combination(deck, apart));
}

TEST(FieldParameters, RangeIsTheImageOfTheMovedValuesRange) {
  // BETA through PHI with f, FM, KM and KIM held: PHI in (0, 1] gives BETA in
  // (a / R, (1 + a) / R], a = f RHOb FM KM / THETA.
  const TransportInput deck = full_deck();
  const double R = derive_parameters(deck, deck.L).R;
  const double a = deck.f * deck.RHOb * deck.FM * deck.KM / deck.THETA;
  const ValueRange beta = *free_value_range(deck, "BETA");
  EXPECT_NEAR(beta.lower, a / R, 1e-15);
  EXPECT_TRUE(beta.lower_open);
  EXPECT_NEAR(beta.upper, (1 + a) / R, 1e-15);
  EXPECT_FALSE(beta.upper_open);
  const ValueRange peclet = *free_value_range(deck, "P");
  EXPECT_EQ(peclet.lower, 0);
  EXPECT_TRUE(peclet.lower_open);
  EXPECT_TRUE(std::isinf(peclet.upper));
  EXPECT_EQ(free_value_range(deck, "R")->lower, 1);
}

TEST(FieldParameters, SandColumnFittedInPoreVelocityGivesThePublishedFit) {
  // The published fit of examples/sand_column (README there): v = 2.4515 (standard error
  // 0.00148), D = 0.15400 (0.00252). With THETA = 0.4 in the deck, v is no longer Q: the fit
  // reports v directly and D as the deck value P sets.
  TransportInput deck = example_deck("sand_column/sand_column.inp");
  deck.THETA = 0.4;
  deck.Q = 0.8;
  const std::string path = (kExamples / "sand_column/sand-column-step-11cm.csv").string();
  const auto data =
      std::get<std::vector<Observation>>(read_observations(testing::read_file(path), path));
  const std::vector<FreeParameter> free = {{"v"}, {"P"}};
  const FitResult result = fit_deck(deck, data, free);
  ASSERT_TRUE(result.converged) << result.termination;
  const ParameterEstimate& v = result.parameters[0];
  EXPECT_LE(std::fabs(v.value - 2.4515), 0.1 * 0.00148) << v.value;
  EXPECT_TRUE(testing::MatchesDigits(*v.std_error, 0.00148, 3));
  EXPECT_TRUE(testing::MatchesDigits(result.fitted_deck.Q, 0.4 * v.value, 15));
  bool found_d = false;
  for (const DerivedEstimate& d : derived_estimates(result)) {
    if (d.name != "D") continue;
    found_d = true;
    EXPECT_LE(std::fabs(d.value - 0.15400), 0.1 * 0.00252) << d.value;
    ASSERT_TRUE(d.std_error);
    EXPECT_TRUE(testing::MatchesDigits(*d.std_error, 0.00252, 3));
  }
  EXPECT_TRUE(found_d);
}

}  // namespace
}  // namespace tavo
