// A fit plan: several experiments (a deck and its observations each) fitted together, with values
// shared between experiments, values tied within one (KIM = KM), deck values set for the fit, and
// candidate models for the same data. Written in TOML:
//
//   errors = "relative:0.01"          # optional, as --errors; balance = "curve" as --balance
//   shared = ["v", "D=0.01:10",       # free values every experiment shares,
//             {value = "KM", experiments = ["column-1", "column-2"]}]   # or those named
//
//   [[experiment]]
//   name = "tracer"
//   deck = "tracer.inp"               # paths relative to the plan
//   data = "tracer.csv"
//   free = ["PHI", "ALFA=0:1"]        # this experiment's own free values
//   tie = ["KIM = KM"]                # KIM follows KM (free or held)
//   set = ["FM = 1"]                  # a deck value set for the fit
//
//   [[model]]                         # candidates: each adds to what the plan gives
//   name = "two-region"
//   shared = ["BETA", "OMEGA"]        # the same forms as the plan's
//   free.tracer = ["KM"]              # also tie.NAME, set.NAME
//
// Reading a plan checks its shape; building a problem from it (with the decks and observations
// loaded) checks its names. Either gives one RunError naming the plan's line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deck/run_error.h"
#include "fit/fit.h"
#include "fit/fit_problem.h"

namespace tavo {

// One item of a plan's list, with the line it stands on (0 when it came from a program).
struct PlanItem {
  std::string text;
  int line = 0;
};

struct PlanExperiment {
  std::string name;
  std::string deck, data;  // as written in the plan
  int line = 0, deck_line = 0, data_line = 0;
  std::vector<PlanItem> free, tie, set;
};

// A free value shared between experiments: every experiment of the plan, or those `experiments`
// names (written as a table: {value = "KM", experiments = ["a", "b"], name = "KM_sand"}).
struct PlanShared {
  PlanItem value;                     // NAME[=LOW:HIGH]
  std::vector<PlanItem> experiments;  // empty: every experiment
  std::string name;                   // its name in the reports; empty: the value's own
};

// A candidate model: what it adds to the plan's shared values and each experiment's lists.
struct PlanModel {
  std::string name;
  int line = 0;
  std::vector<PlanShared> shared;
  std::vector<std::vector<PlanItem>> free, tie, set;  // per experiment, in plan order
};

struct FitPlan {
  std::string source;  // the plan file, for diagnostics
  std::vector<PlanExperiment> experiments;
  std::vector<PlanShared> shared;
  std::vector<PlanModel> models;  // empty: the plan is the one model
  ErrorModel errors;
  std::string errors_text, balance_text;  // as the plan writes them; empty when it does not
};

// Reads the plan in `text` (from the file `source`): its shape, the names of experiments and
// models (those a shared value names among them), the error model. Returns the plan or the
// first problem, naming its line.
std::variant<FitPlan, RunError> read_fit_plan(std::string_view text, const std::string& source);

// The problem of model `model` (0 when the plan has none) of `plan`, its experiments' decks and
// observations loaded (in plan order). Refuses, naming the plan's line: a list item that cannot
// be read, a free value or tie that names no value of a deck, a tie between values of different
// kinds, a tied value that is free too, a group the deck cannot reach with the others held, a
// shared value one experiment cannot take, and whatever check_fit_problem finds.
std::variant<FitProblem, RunError> build_fit_problem(const FitPlan& plan, std::size_t model,
                                                     std::span<const TransportInput> decks,
                                                     std::span<const std::vector<Observation>> data,
                                                     const FitOptions& options);

// The names of the plan's models, or one empty name when it has none.
std::vector<std::string> plan_model_names(const FitPlan& plan);

}  // namespace tavo
