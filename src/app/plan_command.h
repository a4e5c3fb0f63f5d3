// `tavo fit PLAN.toml` (fit_plan.h): the plan's experiments fitted together, each candidate model
// fitted and ranked, and STEM.fit.txt, STEM.fit.json, STEM.fit.csv and each experiment's
// STEM.NAME.fitted.inp written as one set. Several plans at once are a batch: they run side by
// side on the cores, each writes its own files, and one summary table goes to standard output.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "deck/units.h"
#include "fit/error_models.h"
#include "fit/fit.h"

namespace tavo {

struct PlanSettings {
  std::string output_dir;  // empty: beside each plan
  bool strict = false;
  bool quiet = false;
  Units units;
  std::optional<ErrorModel> errors;  // given on the command line: replaces the plans'
};

// Whether a fit's argument names a plan rather than a deck.
bool is_plan_argument(const std::string& argument);

// One plan's outcome, for the batch's table.
struct PlanOutcome {
  std::string plan;
  int status = 4;     // the exit status of its fit
  std::string model;  // the best
  double ssq = std::nan("");
  std::int32_t n = 0, p = 0;
  std::optional<double> aicc;
  std::string problem;  // the diagnostic of a plan that could not be fitted
  std::string report;   // the text report of one that was
};

// Fits the plans `paths` side by side (one per core, each fit on one thread; a single plan on
// every core), each writing its files; their outcomes, in order, without printing anything but
// the deck checks' warnings.
std::vector<PlanOutcome> fit_plans(const std::vector<std::string>& paths,
                                   const PlanSettings& settings, const FitOptions& options);

// Runs the plans `paths` (one, or a batch). Returns the exit status: 0 when every fit converged,
// 3 when some fit did not, 4 when some plan could not be fitted (bad input or a file failure,
// its earlier files left as they were); the other plans of a batch are fitted all the same.
int run_plan_command(const std::vector<std::string>& paths, const PlanSettings& settings,
                     const FitOptions& options);

}  // namespace tavo
