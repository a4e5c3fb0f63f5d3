// `tavo fit PLAN.toml` (fit_plan.h): the plan's experiments fitted together, each candidate model
// fitted and ranked, and STEM.fit.txt, STEM.fit.json, STEM.fit.csv and each experiment's
// STEM.NAME.fitted.inp written as one set. Several plans at once are a batch: they run side by
// side on the cores, each writes its own files, and one summary table goes to standard output.
#pragma once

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

// Runs the plans `paths` (one, or a batch). Returns the exit status: 0 when every fit converged,
// 3 when some fit did not, 4 when some plan could not be fitted (bad input or a file failure,
// its earlier files left as they were); the other plans of a batch are fitted all the same.
int run_plan_command(const std::vector<std::string>& paths, const PlanSettings& settings,
                     const FitOptions& options);

}  // namespace tavo
