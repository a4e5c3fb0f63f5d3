#include "app/plan_command.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "app/fit_command.h"
#include "app/run_driver.h"
#include "deck/text_file.h"
#include "fit/fit_plan.h"
#include "fit/plan_report.h"
#include "pipeline/output_file.h"
#include "pipeline/pipeline.h"

namespace tavo {

namespace {

// A plan file larger than this is not a plan.
constexpr std::uint64_t kMaxPlanBytes = std::uint64_t{1} << 20;

// One plan's outcome, for the batch's table.
struct PlanOutcome {
  std::string plan;
  int status = kExitFileFailure;
  std::string model;  // the best
  double ssq = std::nan("");
  std::int32_t n = 0, p = 0;
  std::optional<double> aicc;
  std::string problem;  // the diagnostic of a plan that could not be fitted
  std::string report;   // the text report of one that was
};

// `path` relative to the plan's directory, unless absolute.
std::string beside(const std::string& plan, const std::string& path) {
  const std::filesystem::path file(path);
  if (file.is_absolute()) return path;
  return (std::filesystem::path(plan).parent_path() / file).lexically_normal().string();
}

// Fits the plan at `path` and writes its files; the outcome. Throws RunFailure for bad input or
// a file failure (nothing written then).
PlanOutcome fit_plan_file(const std::string& path, const PlanSettings& settings,
                          const FitOptions& options, const RunNotices& notices) {
  PlanOutcome outcome;
  outcome.plan = path;
  const std::string text = read_limited_text_file(path, kMaxPlanBytes, "plan");
  auto read = read_fit_plan(text, path);
  if (RunError* error = std::get_if<RunError>(&read)) throw RunFailure(std::move(*error));
  FitPlan plan = std::get<FitPlan>(std::move(read));
  if (settings.errors) plan.errors = *settings.errors;

  // Each experiment's deck and observations; a file that cannot be read is named at its line of
  // the plan, a fault inside it at its own line.
  std::vector<std::string> deck_texts;
  std::vector<TransportInput> decks;
  std::vector<std::vector<Observation>> data;
  for (const PlanExperiment& experiment : plan.experiments) {
    const std::string deck_path = beside(path, experiment.deck);
    const std::string data_path = beside(path, experiment.data);
    try {
      deck_texts.push_back(read_deck_file(deck_path));
    } catch (const RunFailure& failure) {
      throw RunFailure(RunError{path, experiment.deck_line,
                                failure.error().problem + " (" + failure.error().file + ")"});
    }
    const LoadedDeck deck = read_deck(deck_texts.back(), deck_path);
    check_deck_values(deck, notices);
    decks.push_back(deck.input);
    try {
      data.push_back(read_observations_file(data_path));
    } catch (const RunFailure& failure) {
      if (failure.error().line > 0) throw;
      throw RunFailure(RunError{path, experiment.data_line,
                                failure.error().problem + " (" + failure.error().file + ")"});
    }
  }
  PlanResults results;
  results.names = plan_model_names(plan);
  for (std::size_t m = 0; m < results.names.size(); ++m) {
    auto built = build_fit_problem(plan, m, decks, data, options);
    if (RunError* error = std::get_if<RunError>(&built)) throw RunFailure(std::move(*error));
    results.problems.push_back(std::get<FitProblem>(std::move(built)));
  }

  std::string stem = path.ends_with(".toml") ? path.substr(0, path.size() - 5) : path;
  if (!settings.output_dir.empty()) {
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
  for (const FitProblem& problem : results.problems) {
    results.fits.push_back(evaluating(path, [&] { return fit_problem(problem, options); }));
  }
  rank_plan_models(results);

  std::string data_names;
  for (const PlanExperiment& experiment : plan.experiments) {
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
    if (!fit.converged) outcome.status = kExitNotConverged;
  }
  outcome.report = report_text;
  return outcome;
}

std::string summary_row(const PlanOutcome& o) {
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

int run_plan_command(const std::vector<std::string>& paths, const PlanSettings& settings,
                     const FitOptions& options) {
  RunNotices notices;
  notices.strict = settings.strict;
  std::mutex print_mutex;
  notices.print = [&print_mutex](const std::string& line) {
    const std::lock_guard lock(print_mutex);
    std::fprintf(stderr, "%s\n", line.c_str());
  };
  // A batch runs one plan per core, each fit on one thread; a single plan uses them all.
  const unsigned cores =
      options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(cores, paths.size()));
  FitOptions each = options;
  if (paths.size() > 1) each.threads = 1;
  std::vector<PlanOutcome> outcomes(paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      try {
        outcomes[i] = fit_plan_file(paths[i], settings, each, notices);
      } catch (const RunFailure& failure) {
        outcomes[i].plan = paths[i];
        outcomes[i].problem = format_diagnostic(failure.error());
      } catch (const std::bad_alloc&) {
        outcomes[i].plan = paths[i];
        outcomes[i].problem = "tavo: " + paths[i] + ": out of memory";
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(work);
    work();
  }
  int status = kExitSuccess;
  for (const PlanOutcome& o : outcomes) {
    if (o.status == kExitFileFailure) {
      status = kExitFileFailure;
    } else if (o.status == kExitNotConverged && status == kExitSuccess) {
      status = kExitNotConverged;
    }
  }
  if (paths.size() == 1) {
    const PlanOutcome& o = outcomes.front();
    if (o.status == kExitFileFailure) {
      std::fprintf(stderr, "%s\n", o.problem.c_str());
    } else {
      std::fputs(o.report.c_str(), stdout);
    }
    return status;
  }
  std::printf("%-32s  %-9s  %-16s  %5s  %3s  %14s  %14s\n", "plan", "fit", "best model", "n", "p",
              "SSQ", "AICc");
  for (const PlanOutcome& o : outcomes) {
    std::printf("%s\n", summary_row(o).c_str());
    if (o.status == kExitFileFailure) std::fprintf(stderr, "%s\n", o.problem.c_str());
  }
  return status;
}

}  // namespace tavo
