// The contents of a fit plan's result files: the report of every candidate model with their
// ranking by information criteria (STEM.fit.txt), the same for programs (STEM.fit.json), each
// observation of each experiment with its fitted value (STEM.fit.csv), and each experiment's
// fitted deck. Writing them is the caller's.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"
#include "fit/fit_plan.h"
#include "fit/fit_report.h"
#include "fit/information_criteria.h"

namespace tavo {

// The fits of a plan's models, in plan order, and their ranking (empty for a single model).
struct PlanResults {
  std::vector<std::string> names;  // of the models; one empty name when the plan has none
  std::vector<FitResult> fits;
  std::vector<FitProblem> problems;
  std::vector<ModelRanking> ranking;
  bool by_aicc = true;
  std::size_t best = 0;  // the model of rank 1
};

// Ranks the fits of `results` (fills ranking, by_aicc and best).
void rank_plan_models(PlanResults& results);

std::string format_plan_text(const PlanResults& results, const FitSources& sources);
// The single model's fit JSON (with its experiments) or, for several models, "models" -> name
// -> the fit's JSON, and "ranking": [{model, rank, k, ssq, aic, aicc, bic, delta, weight,
// evidence_ratio}] best first, with "criterion".
std::string format_plan_json(const PlanResults& results, const FitSources& sources);
// experiment,time,position,observe,concentration,weight,fitted,residual of the best model.
std::string format_plan_csv(const PlanResults& results, const Units& units = {});
// Experiment e's deck with the best model's values in place: `deck_text` with the values that
// changed written over, layout kept (or the deck written anew).
std::string format_experiment_deck(const PlanResults& results, std::size_t experiment,
                                   std::string_view deck_text);

}  // namespace tavo
