// Fits of a decay chain's later members: their observations by name in the observe column, their
// yields and rates as free values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "deck/deck_parameters.h"
#include "fit/fit.h"
#include "fit/forward_model.h"
#include "fit/observations.h"
#include "pipeline/pipeline.h"
#include "solve/deck_checks.h"

namespace tavo {
namespace {

// examples/nitrogen_chain.toml: a pulse of urea forming ammonium, which sorbs and forms nitrate.
TransportInput nitrogen_chain() {
  const std::filesystem::path path = std::filesystem::path(TAVO_EXAMPLES) / "nitrogen_chain.toml";
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return read_deck(text.str(), path.string()).input;
}

double estimate(const FitResult& result, const std::string& name) {
  for (const ParameterEstimate& p : result.parameters) {
    if (p.name == name) return p.value;
  }
  ADD_FAILURE() << name << " not estimated";
  return 0;
}

TEST(ChainFit, ObserveNamesAMemberBeforeTheConcentration) {
  const TransportInput deck = nitrogen_chain();
  const struct {
    const char* field;
    bool reads;
    Observed observe;
    const char* member;
    int index;  // in the chain, -1 when the deck has no such member
  } cases[] = {
      {"flux", true, Observed::flux, "", 0},
      {"urea.flux", true, Observed::flux, "urea", 0},
      {"ammonium.flux", true, Observed::flux, "ammonium", 1},
      {" member3.Cim ", true, Observed::immobile, "member3", 2},
      {"member1.Cm", true, Observed::mobile, "member1", 0},
      {"nitrate.mobile", true, Observed::mobile, "nitrate", 2},
      {"nitrite.flux", true, Observed::flux, "nitrite", -1},
      {"member4.flux", true, Observed::flux, "member4", -1},
      {"ammonium", false, Observed::mobile, "", 0},
      {"ammonium.fluxx", false, Observed::mobile, "", 0},
  };
  for (const auto& c : cases) {
    const std::optional<ObserveField> field = parse_observe_field(c.field);
    ASSERT_EQ(field.has_value(), c.reads) << c.field;
    if (!field) continue;
    EXPECT_EQ(field->observe, c.observe) << c.field;
    EXPECT_EQ(field->member, c.member) << c.field;
    std::string problem;
    const std::optional<std::size_t> index = observed_member(deck, field->member, &problem);
    EXPECT_EQ(index ? static_cast<int>(*index) : -1, c.index) << c.field;
  }
  std::string problem;
  EXPECT_FALSE(observed_member(deck, "nitrite", &problem));
  EXPECT_EQ(problem,
            "\"nitrite\" in column observe names no member of the deck's chain (its members: urea, "
            "ammonium, nitrate, or member1 to member3)");
  TransportInput single = deck;
  single.members.clear();
  EXPECT_FALSE(observed_member(single, "ammonium", &problem));
  EXPECT_EQ(problem,
            "\"ammonium\" in column observe names a chain member, but the deck has no decay chain");
}

TEST(ChainFit, MembersValuesHaveNamesAndPhysicalRanges) {
  TransportInput deck = nitrogen_chain();
  *find_deck_value(deck, "member2.yield") = 0.7;
  *find_deck_value(deck, "member3.LIM2") = 0.01;
  EXPECT_EQ(deck.members[0].yield, 0.7);
  EXPECT_EQ(deck.members[1].LIM2, 0.01);
  for (const char* unknown : {"member1.KM", "member4.KM", "member2.name", "member02.KM"}) {
    EXPECT_EQ(find_deck_value(deck, unknown), nullptr) << unknown;
  }
  EXPECT_EQ(physical_range(deck, "member2.yield")->lower, 0);
  EXPECT_EQ(physical_range(deck, "member2.LM")->lower, 0);
  EXPECT_EQ(physical_range(deck, "member3.FM")->upper, 1);
}

// Noise-free data made by the model itself at the example's values: the effluent's ammonium and
// nitrate and the ammonium in the water at 10 cm. The ammonium's yield, its nitrification rate
// and its sorption, started 30-50 % off, come back.
TEST(ChainFit, NoiseFreeDataGiveBackADaughtersYieldAndRates) {
  const TransportInput truth = nitrogen_chain();
  std::vector<Observation> rows;
  for (int i = 1; i <= 10; ++i) {
    rows.push_back(Observation{20.0 * i, 30.0, 0.0, 1.0, Observed::flux, 0, 0, "ammonium"});
    rows.push_back(Observation{20.0 * i, 30.0, 0.0, 1.0, Observed::flux, 0, 0, "member3"});
    rows.push_back(Observation{10.0 * i, 10.0, 0.0, 1.0, Observed::mobile, 0, 0, "ammonium"});
  }
  const std::vector<double> values =
      ForwardModel(truth, {}, rows, fit_evaluation_options()).values({});
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].concentration = values[i];

  TransportInput start = truth;
  start.members[0].yield = 0.6;
  start.members[0].LM = 0.03;
  start.members[0].KM = 0.7;
  const std::vector<FreeParameter> free = {{"member2.yield"}, {"member2.LM"}, {"member2.KM"}};
  // From the deck's values alone, without profile intervals: the recovery is what is tested.
  FitOptions options;
  options.starts = 1;
  options.profiles = false;
  const FitResult result = fit_deck(start, rows, free, options);
  ASSERT_TRUE(result.converged) << result.termination;
  EXPECT_NEAR(estimate(result, "member2.yield"), 1.0, 1e-6);
  EXPECT_NEAR(estimate(result, "member2.LM"), 0.02, 1e-6 * 0.02);
  EXPECT_NEAR(estimate(result, "member2.KM"), 0.5, 1e-6 * 0.5);
  EXPECT_EQ(result.fitted_deck.members[0].yield, estimate(result, "member2.yield"));
  EXPECT_LT(result.rmse, 1e-9);
}

}  // namespace
}  // namespace tavo
