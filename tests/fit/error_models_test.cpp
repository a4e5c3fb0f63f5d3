/*
 * Tests how error models turn observations into fit weights and how information criteria score and
 * rank fitted models. The rows helper builds one experiment's observations, a parse call sets one
 * setting of an ErrorModel, and model_weights then returns one weight vector per experiment span,
 * in the order the spans are given. error_model_problem checks a model against data before use,
 * and information_criteria and rank_models are checked against closed forms.
 */
#include "fit/error_models.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fit/information_criteria.h"

namespace tavo {
namespace {

// Only position and concentration are set, so weight and the observed quantity keep Observation's
// defaults.
std::vector<Observation> rows(std::initializer_list<std::pair<double, double>> points) {
  std::vector<Observation> out;
  for (const auto& [position, concentration] : points) {
    Observation row;
    row.position = position;
    row.concentration = concentration;
    out.push_back(row);
  }
  return out;
}

TEST(ErrorModels, RelativeErrorsWeighByTheObservedValueAboveTheFloor) {
  ErrorModel model;
  ASSERT_FALSE(parse_relative_errors("relative:0.01", model));
  // With a relative error of 0.01, each weight is 1 / value², taken on the magnitude: -0.2 gives 1
  // / 0.04. Values below the floor use the floor instead, so 0.001 and 0.0 both give 1 / 0.01².
  const std::vector<Observation> data = rows({{1, 0.5}, {1, -0.2}, {1, 0.001}, {1, 0.0}});
  const std::span<const Observation> experiments[] = {data};
  const std::vector<double> w = model_weights(model, experiments).front();
  EXPECT_DOUBLE_EQ(w[0], 1 / (0.5 * 0.5));
  EXPECT_DOUBLE_EQ(w[1], 1 / (0.2 * 0.2));
  EXPECT_DOUBLE_EQ(w[2], 1 / (0.01 * 0.01));
  EXPECT_DOUBLE_EQ(w[3], 1 / (0.01 * 0.01));
  EXPECT_FALSE(error_model_problem(model, data));
  model.floor = 0;
  EXPECT_TRUE(error_model_problem(model, data));  // 0 has no relative error
}

// Balancing sums the experiments' weights and splits that total evenly over the curves, one per
// position in each experiment, scaling the points inside each curve.
TEST(ErrorModels, BalancedCurvesEachWeighTheSameAndKeepTheWhole) {
  // Three points at 10 cm, one at 30 cm of weight 2, one left out; a second experiment.
  std::vector<Observation> first = rows({{10, 0.1}, {10, 0.2}, {10, 0.3}, {30, 0.4}, {30, 0.5}});
  first[3].weight = 2;
  first[4].weight = 0;
  const std::vector<Observation> second = rows({{10, 0.1}, {10, 0.2}});
  const std::span<const Observation> experiments[] = {first, second};
  ErrorModel model;
  ASSERT_FALSE(parse_balance("curve", model));
  const auto w = model_weights(model, experiments);
  // Total 7, three curves: each sums to 7 / 3.
  EXPECT_NEAR(w[0][0] + w[0][1] + w[0][2], 7.0 / 3, 1e-15);
  EXPECT_NEAR(w[0][3], 7.0 / 3, 1e-15);
  EXPECT_EQ(w[0][4], 0.0);
  EXPECT_NEAR(w[1][0] + w[1][1], 7.0 / 3, 1e-15);
  ASSERT_FALSE(parse_balance("experiment", model));
  const auto by_experiment = model_weights(model, experiments);
  EXPECT_NEAR(by_experiment[1][0] + by_experiment[1][1], 3.5, 1e-15);
  // Misspelt or incomplete settings make the parse return a problem.
  EXPECT_TRUE(parse_balance("curves", model));
  EXPECT_TRUE(parse_relative_errors("relative:-1", model));
  EXPECT_TRUE(parse_relative_errors("absolute", model));
}

TEST(InformationCriteria, ClosedFormsAndRanking) {
  // n = 35, SSQ = 0.0017016, p = 2: n log(SSQ / n) = -347.6056..., k = 3.
  const InformationCriteria ic = information_criteria(0.0017016, 35, 2);
  // k is the free parameter count plus one, for the error variance.
  const double fit = 35 * std::log(0.0017016 / 35);
  EXPECT_EQ(ic.k, 3);
  EXPECT_DOUBLE_EQ(ic.aic, fit + 6);
  // The small-sample term is 2k(k+1) / (n - k - 1): 2·3·4 / 31 here.
  EXPECT_DOUBLE_EQ(*ic.aicc, fit + 6 + 2.0 * 3 * 4 / 31);
  EXPECT_DOUBLE_EQ(ic.bic, fit + 3 * std::log(35.0));
  EXPECT_FALSE(information_criteria(1.0, 4, 2).aicc);  // n <= k + 1

  // AICc 10, 12 and 16: weights proportional to 1, e^-1, e^-3.
  InformationCriteria a, b, c;
  // rank_models reports through by_aicc that it ranked by AICc. The lowest AICc ranks first, so
  // model 1 (AICc 10) leads, and model 2 has delta 16 - 10 = 6. The evidence ratio is e^(delta /
  // 2), giving e^1 for model 0.
  a.aicc = 12, b.aicc = 10, c.aicc = 16;
  const InformationCriteria models[] = {a, b, c};
  bool by_aicc = false;
  const std::vector<ModelRanking> ranking = rank_models(models, by_aicc);
  EXPECT_TRUE(by_aicc);
  ASSERT_EQ(ranking.size(), 3u);
  EXPECT_EQ(ranking[0].model, 1u);
  EXPECT_EQ(ranking[1].model, 0u);
  EXPECT_EQ(ranking[2].rank, 3);
  EXPECT_DOUBLE_EQ(ranking[1].evidence_ratio, std::exp(1.0));
  EXPECT_DOUBLE_EQ(ranking[2].delta, 6.0);
  const double sum = 1 + std::exp(-1.0) + std::exp(-3.0);
  EXPECT_NEAR(ranking[0].weight, 1 / sum, 1e-15);
}

}  // namespace
}  // namespace tavo
