// `tavo fit PLAN.toml` (fit_plan.h): the plan's experiments fitted together, each candidate model
// fitted and ranked, and STEM.fit.txt, STEM.fit.json, STEM.fit.csv and each experiment's
// STEM.NAME.fitted.inp written as one set. Several plans at once are a batch: they run side by
// side on the cores, each writes its own files, and one summary table goes to standard output.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "deck/units.h"
#include "fit/error_models.h"
#include "fit/fit.h"

namespace tavo {

// Counters a progress line reads while plans are fitted.
struct PlanProgress {
  std::atomic<std::int32_t> plans_done{0}, plans_failed{0};
  std::atomic<std::int32_t> models_total{0}, models_done{0};  // of the plans read so far
  FitProgress fit;  // a single plan's fits, one model after another (not a batch's)
};

struct PlanSettings {
  std::string output_dir;  // empty: beside each plan
  bool strict = false;
  bool quiet = false;
  Units units;
  std::optional<ErrorModel> errors;  // given on the command line: replaces the plans'
  PlanProgress* progress = nullptr;
  // Prints a line to standard error (the deck checks' warnings); empty: straight to it.
  std::function<void(const std::string&)> print;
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
  // The messages naming the parameters the data do not determine, for standard error.
  std::vector<std::string> undetermined;
};

// Fits the plans `paths` side by side (one per core, each fit on one thread; a single plan on
// every core), each writing its files; their outcomes, in order, without printing anything but
// the deck checks' warnings.
std::vector<PlanOutcome> fit_plans(const std::vector<std::string>& paths,
                                   const PlanSettings& settings, const FitOptions& options);

// Runs the plans `paths` (one, or a batch), with a progress line on standard error when it is a
// terminal (and not `quiet`): the plans or models done and, for one plan, the best SSQ so far.
// Returns the exit status: 0 when every fit converged, 3 when some fit did not, 4 when some plan
// could not be fitted (bad input or a file failure, its earlier files left as they were); the other
// plans of a batch are fitted all the same.
int run_plan_command(const std::vector<std::string>& paths, const PlanSettings& settings,
                     const FitOptions& options);

}  // namespace tavo
