/*
 * Reads a plan, loads each experiment's deck and observations, builds one fit problem per
 * candidate model, fits and ranks them, then writes the report, JSON, CSV and one fitted deck per
 * experiment as one committed set. Any bad input throws before a file is written. fit_plans runs
 * several plans on a parallel loop, turns each failure into a failed outcome and updates the
 * shared PlanProgress counters. run_plan_command draws those counters on a ProgressLine, which
 * also carries the deck warnings, until every plan is done. Only then does it print the single
 * report or the batch table and derive the exit status.
 */
#include "app/plan_command.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "app/fit_command.h"
#include "app/progress_line.h"
#include "app/run_driver.h"
#include "deck/text_file.h"
#include "fit/fit_plan.h"
#include "fit/plan_report.h"
#include "pipeline/output_file.h"
#include "pipeline/pipeline.h"
#include "solve/parallel_for.h"

namespace tavo {

namespace {

// A plan file larger than this is not a plan.
constexpr std::uint64_t kMaxPlanBytes = std::uint64_t{1} << 20;

// Fits the plan at `path` and writes its files; the outcome. Throws RunFailure for bad input or
// a file failure (nothing written then).
PlanOutcome fit_plan_file(const std::string& path, const PlanSettings& settings,
                          const FitOptions& options, const RunNotices& notices, bool in_batch) {
  PlanOutcome outcome;
  outcome.plan = path;
  // A plan larger than 1 MiB is refused here, before it is parsed.
  const std::string text = read_limited_text_file(path, kMaxPlanBytes, "plan");
  auto read = read_fit_plan(text, path);
  if (RunError* error = std::get_if<RunError>(&read)) throw RunFailure(std::move(*error));
  FitPlan plan = std::get<FitPlan>(std::move(read));
  // An error model given on the command line replaces the one the plan names.
  if (settings.errors) plan.errors = *settings.errors;

  // Each experiment's deck and observations; a file that cannot be read is named at its line of
  // the plan, a fault inside it at its own line.
  std::vector<std::string> deck_texts;
  std::vector<TransportInput> decks;
  std::vector<std::vector<Observation>> data;
  for (const PlanExperiment& experiment : plan.experiments) {
    // deck_texts, decks and data are indexed like plan.experiments; the raw text is kept so that
    // each fitted deck can be written from its own deck at the end.
    deck_texts.push_back(read_plan_deck_file(path, experiment));
    const LoadedDeck deck = read_deck(deck_texts.back(), path_beside_plan(path, experiment.deck));
    check_deck_values(deck, notices);
    decks.push_back(deck.input);
    data.push_back(read_plan_observations_file(path, experiment));
  }
  PlanResults results;
  results.names = plan_model_names(plan);
  // Every model's problem is built before any output file is opened, so a model that cannot be
  // built writes nothing.
  for (std::size_t m = 0; m < results.names.size(); ++m) {
    auto built = build_fit_problem(plan, m, decks, data, options);
    if (RunError* error = std::get_if<RunError>(&built)) throw RunFailure(std::move(*error));
    results.problems.push_back(std::get<FitProblem>(std::move(built)));
  }

  // "runs/a.toml" gives the stem "runs/a".
  std::string stem = path.ends_with(".toml") ? path.substr(0, path.size() - 5) : path;
  if (!settings.output_dir.empty()) {
    // With output_dir "out", the stem "runs/a" becomes "out/a" and the directory is created if
    // needed.
    stem = (std::filesystem::path(settings.output_dir) / std::filesystem::path(stem).filename())
               .string();
    if (auto error = make_output_dir(settings.output_dir)) throw RunFailure(std::move(*error));
  }
  OutputFile report(stem + ".fit.txt"), json(stem + ".fit.json"), table(stem + ".fit.csv");
  std::vector<std::unique_ptr<OutputFile>> fitted_decks;
  for (const PlanExperiment& experiment : plan.experiments) {
    fitted_decks.push_back(
        std::make_unique<OutputFile>(stem + "." + experiment.name + ".fitted.inp"));
  }
  PlanProgress* progress = settings.progress;
  // Added to, not set: in a batch every plan adds its models to the same total.
  if (progress != nullptr)
    progress->models_total += static_cast<std::int32_t>(results.names.size());
  FitOptions each = options;
  // Starts and SSQ are shown for a single plan's fits: a batch's run side by side.
  if (progress != nullptr && !in_batch) each.progress = &progress->fit;
  for (const FitProblem& problem : results.problems) {
    // Reset for each model, so the line counts that model's starts from zero.
    if (each.progress != nullptr) each.progress->starts_done = 0;
    results.fits.push_back(evaluating(path, [&] { return fit_problem(problem, each); }));
    if (progress != nullptr) ++progress->models_done;
  }
  // Ranking has to come before the files are formatted and before results.best is read below.
  rank_plan_models(results);

  std::string data_names;
  for (const PlanExperiment& experiment : plan.experiments) {
    // Joins the experiments' data files for the report's sources: "a.csv, b.csv".
    data_names += (data_names.empty() ? "" : ", ") + experiment.data;
  }
  const FitSources sources{printable_text(path), printable_text(data_names), settings.units};
  const std::string report_text = format_plan_text(results, sources);
  report.write(report_text);
  json.write(format_plan_json(results, sources));
  table.write(format_plan_csv(results, settings.units));
  std::vector<OutputFile*> files;
  for (std::size_t e = 0; e < fitted_decks.size(); ++e) {
    fitted_decks[e]->write(format_experiment_deck(results, e, deck_texts[e]));
    files.push_back(fitted_decks[e].get());
  }
  // The set is committed in this order: the fitted decks, then the table, the JSON and the text
  // report last.
  files.insert(files.end(), {&table, &json, &report});
  commit_together(files);

  const FitResult& best = results.fits[results.best];
  outcome.model = results.names[results.best];
  outcome.ssq = best.ssq;
  outcome.n = best.n;
  outcome.p = best.p;
  outcome.aicc = best.information.aicc;
  outcome.status = kExitSuccess;
  for (const FitResult& fit : results.fits) {
    // One unconverged model is enough to make the whole plan's status 3.
    if (!fit.converged) outcome.status = kExitNotConverged;
  }
  outcome.report = report_text;
  for (std::size_t m = 0; m < results.fits.size(); ++m) {
    // In a batch each message names its plan; with several models, its model.
    std::string where = in_batch ? printable_text(path) + ": " : std::string();
    if (results.fits.size() > 1) where += "model " + printable_text(results.names[m]) + ": ";
    for (std::string& line : undetermined_messages(results.fits[m], where)) {
      outcome.undetermined.push_back(std::move(line));
    }
  }
  return outcome;
}

// A single plan: its models done, the current fit's starts and the best SSQ so far. A batch: the
// plans done and failed and the models fitted (SSQ of different plans' data do not compare).
std::string plan_progress(const PlanProgress& progress, std::size_t plans) {
  // A batch of 3 plans, 2 finished and one of them failed, reads "tavo fit: plans 2/3 done (1
  // failed), models fitted 5"; failed plans count as done.
  std::string line = "tavo fit: ";
  if (plans > 1) {
    line += "plans " + std::to_string(progress.plans_done.load()) + "/" + std::to_string(plans) +
            " done";
    if (const std::int32_t failed = progress.plans_failed.load(); failed > 0) {
      line += " (" + std::to_string(failed) + " failed)";
    }
    return line + ", models fitted " + std::to_string(progress.models_done.load());
  }
  const std::int32_t models = progress.models_total.load();
  // One plan with 3 models reads "models 1/3 done, starts 5/20, best SSQ 0.0123"; with a single
  // model the models part is left out.
  if (models > 1) {
    line += "models " + std::to_string(progress.models_done.load()) + "/" + std::to_string(models) +
            " done, ";
  }
  line += "starts " + std::to_string(progress.fit.starts_done.load()) + "/" +
          std::to_string(progress.fit.starts_total.load());
  // A best SSQ that is not finite, which is the case when no start has produced one, is not shown.
  if (const double best = progress.fit.best_ssq.load(); std::isfinite(best)) {
    char text[64];
    std::snprintf(text, sizeof text, ", best SSQ %.6g", best);
    line += text;
  }
  return line;
}

std::string summary_row(const PlanOutcome& o) {
  // The row is cut at 511 characters. A plan whose status is 4 shows only its problem; any other
  // shows its fit. The AICc is printed with six decimals, or "-" when there is none.
  char row[512];
  if (o.status == kExitFileFailure) {
    std::snprintf(row, sizeof row, "%-32s  %-9s  %s", printable_text(o.plan).c_str(), "failed",
                  printable_text(o.problem).c_str());
  } else {
    std::snprintf(row, sizeof row, "%-32s  %-9s  %-16s  %5d  %3d  %14.8g  %14s",
                  printable_text(o.plan).c_str(),
                  o.status == kExitSuccess ? "converged" : "not conv.",
                  printable_text(o.model.empty() ? "-" : o.model).c_str(), o.n, o.p, o.ssq,
                  o.aicc ? std::to_string(*o.aicc).c_str() : "-");
  }
  return row;
}

}  // namespace

bool is_plan_argument(const std::string& argument) {
  return argument.ends_with(".toml");
}

std::vector<PlanOutcome> fit_plans(const std::vector<std::string>& paths,
                                   const PlanSettings& settings, const FitOptions& options) {
  // One RunNotices is shared by every plan; the mutex keeps warnings from different plans whole.
  // They go to settings.print when one is set, otherwise straight to standard error.
  RunNotices notices;
  notices.strict = settings.strict;
  std::mutex print_mutex;
  notices.print = [&print_mutex, &settings](const std::string& line) {
    const std::lock_guard lock(print_mutex);
    if (settings.print) {
      settings.print(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  };
  // Plans run side by side, sharing the threads as every parallel loop does.
  const ThreadShare share = share_threads(thread_count(options.threads), paths.size());
  FitOptions each = options;
  each.threads = share.per_task;
  std::vector<PlanOutcome> outcomes(paths.size());
  // Each task writes only outcomes[i], so the vector needs no lock.
  parallel_for(paths.size(), {share.at_once}, [&](unsigned, std::size_t i) {
    try {
      outcomes[i] = fit_plan_file(paths[i], settings, each, notices, paths.size() > 1);
    } catch (const RunFailure& failure) {
      outcomes[i].plan = paths[i];
      outcomes[i].problem = format_diagnostic(failure.error());
    } catch (const std::bad_alloc&) {
      outcomes[i].plan = paths[i];
      outcomes[i].problem = "tavo: " + paths[i] + ": out of memory";
    }
    // Counted whether the plan succeeded or failed, so the progress line always reaches the number
    // of plans.
    if (PlanProgress* progress = settings.progress) {
      if (outcomes[i].status == kExitFileFailure) ++progress->plans_failed;
      ++progress->plans_done;
    }
  });
  return outcomes;
}

int run_plan_command(const std::vector<std::string>& paths, const PlanSettings& settings,
                     const FitOptions& options) {
  PlanProgress progress;
  PlanSettings shown = settings;
  shown.progress = &progress;
  std::vector<PlanOutcome> outcomes;
  {
    ProgressLine line(!settings.quiet && ::isatty(STDERR_FILENO) != 0,
                      [&](auto) { return plan_progress(progress, paths.size()); });
    // Deck warnings go through the line, so they are printed between redraws instead of across the
    // progress line.
    shown.print = [&line](const std::string& text) { line.print(text); };
    outcomes = fit_plans(paths, shown, options);
  }
  // Status precedence is 4, then 3, then 0: outcomes 0, 3 and 4 give 4; outcomes 0 and 3 give 3.
  int status = kExitSuccess;
  for (const PlanOutcome& o : outcomes) {
    if (o.status == kExitFileFailure) {
      status = kExitFileFailure;
    } else if (o.status == kExitNotConverged && status == kExitSuccess) {
      status = kExitNotConverged;
    }
  }
  // A single plan prints its full report rather than a table row.
  if (paths.size() == 1) {
    const PlanOutcome& o = outcomes.front();
    if (o.status == kExitFileFailure) {
      std::fprintf(stderr, "%s\n", o.problem.c_str());
    } else {
      std::fputs(o.report.c_str(), stdout);
      for (const std::string& line : o.undetermined) std::fprintf(stderr, "%s\n", line.c_str());
    }
    return status;
  }
  // The header widths match the columns of summary_row.
  std::printf("%-32s  %-9s  %-16s  %5s  %3s  %14s  %14s\n", "plan", "fit", "best model", "n", "p",
              "SSQ", "AICc");
  for (const PlanOutcome& o : outcomes) {
    std::printf("%s\n", summary_row(o).c_str());
    if (o.status == kExitFileFailure) std::fprintf(stderr, "%s\n", o.problem.c_str());
    for (const std::string& line : o.undetermined) std::fprintf(stderr, "%s\n", line.c_str());
  }
  return status;
}

}  // namespace tavo
