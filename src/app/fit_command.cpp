/*
 * Implements `tavo fit`. read_command_line turns the arguments into a FitCommand and FitOptions
 * and decides whether they name one deck or a batch of fit plans; a batch is handed to
 * run_plan_command. For one deck, run_fit reads and checks the deck, the observations and the free
 * list before any file exists. It then opens the four result files, runs fit_request under a
 * progress line, commits all four together and echoes the text report to standard output.
 * check_fit_command_line runs the same parsing alone and keeps only its verdict.
 */
#include "app/fit_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "app/command_line.h"
#include "app/plan_command.h"
#include "app/progress_line.h"
#include "deck/run_error.h"
#include "fit/error_models.h"
#include "fit/fit.h"
#include "fit/fit_report.h"
#include "pipeline/deck_run.h"
#include "pipeline/output_file.h"
#include "pipeline/pipeline.h"
#include "pipeline/temporary_files.h"

namespace tavo {

namespace {

// More starts than this would only take memory: the starts are drawn before the first runs.
constexpr std::uint64_t kMaxFitStarts = 100'000;

// Holds the command line as typed. The counting options stay text until read_counts checks their
// ranges, and error_model is filled only by --errors and --balance. The one positional argument is
// parsed into plans and moved to deck once it is known to be a single deck.
struct FitCommand {
  std::string deck;
  std::vector<std::string> plans;  // fit plans (PLAN.toml) instead of a deck
  std::string data;
  std::vector<std::string> free_lists;
  std::string output_dir;
  std::string starts;  // empty: by the number of free values
  std::string seed = "1";
  std::string max_iterations = "200";
  std::string threads;  // empty: every core
  bool strict = false;
  bool quiet = false;
  Units units;          // label the fit's files
  std::string errors;   // "relative[:FLOOR]"; empty: the data's weights
  std::string balance;  // "curve", "experiment" or "none"
  ErrorModel error_model;
};

// Starts finished, model evaluations and the best SSQ so far.
std::string fit_progress(const FitProgress& progress) {
  // Reads each shared atomic counter separately, so the parts may come from slightly different
  // moments. The best SSQ is left out while it is not finite.
  std::string line = "tavo fit: starts " + std::to_string(progress.starts_done.load()) + "/" +
                     std::to_string(progress.starts_total.load()) + ", model evaluations " +
                     std::to_string(progress.evaluations.load());
  const double best = progress.best_ssq.load();
  if (std::isfinite(best)) {
    char text[64];
    std::snprintf(text, sizeof text, ", best SSQ %.6g", best);
    line += text;
  }
  return line;
}

int fail(const RunError& error) {
  std::fprintf(stderr, "%s\n", format_diagnostic(error).c_str());
  return kExitFileFailure;
}

// The fit's four files, opened before the fit so that a second fit of the same files is refused
// at once, and committed together: the fitted deck and the tables first, the text that reports
// on them last.
struct FitFiles {
  // `deck_suffix` is the fitted deck's: ".inp" for a classic deck, ".toml" for a keyword deck.
  FitFiles(const std::string& stem, const char* deck_suffix)
      : text(stem + ".fit.txt"),
        json(stem + ".fit.json"),
        fitted(stem + ".fitted" + deck_suffix),
        table(stem + ".fit.csv") {}

  // All four files are written before commit_together is reached, so a failed write stops before
  // any file is committed.
  void write_and_commit(const std::string& text_bytes, const std::string& json_bytes,
                        const std::string& fitted_bytes, const std::string& table_bytes) {
    text.write(text_bytes);
    json.write(json_bytes);
    fitted.write(fitted_bytes);
    table.write(table_bytes);
    commit_together({&fitted, &table, &json, &text});
  }

  OutputFile text, json, fitted, table;
};

// The counting options, each within its range; the usage problem otherwise.
std::optional<std::string> read_counts(const FitCommand& command, FitOptions& options) {
  // The ranges are: --starts from 1 to kMaxFitStarts, --seed any 64-bit value, and
  // --max-iterations and --threads at least 1. --max-iterations is capped at the int32 maximum so
  // its narrowing cast below keeps the value.
  constexpr auto kInt32 = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  struct Count {
    const std::string& text;
    const char* option;
    std::uint64_t minimum, maximum;
  };
  const Count counts[] = {{command.starts, "--starts", 1, kMaxFitStarts},
                          {command.seed, "--seed", 0, std::numeric_limits<std::uint64_t>::max()},
                          {command.max_iterations, "--max-iterations", 1, kInt32},
                          {command.threads, "--threads", 1, kMaxThreads}};
  std::uint64_t values[std::size(counts)] = {};
  for (std::size_t i = 0; i < std::size(counts); ++i) {
    const Count& c = counts[i];
    // Only --threads and --starts may be empty, meaning not given. --seed and --max-iterations
    // start as "1" and "200", so an empty value typed for them reaches parse_count and is refused
    // there.
    const bool optional =
        c.option == std::string_view("--threads") || c.option == std::string_view("--starts");
    if (c.text.empty() && optional) continue;  // not given
    const auto value = parse_count(c.text, c.option, c.minimum, c.maximum);
    if (const std::string* problem = std::get_if<std::string>(&value)) return *problem;
    values[i] = std::get<std::uint64_t>(value);
  }
  // options.starts is set only when --starts was given; otherwise it keeps its default. values[3]
  // stays 0 when --threads is absent, and that 0 is what options.threads receives.
  if (!command.starts.empty()) options.starts = static_cast<std::int32_t>(values[0]);
  options.seed = values[1];
  options.max_iterations = static_cast<std::int32_t>(values[2]);
  options.threads = static_cast<unsigned>(values[3]);
  return std::nullopt;
}

int run_fit(const FitCommand& command, FitOptions options) {
  // Everything is read and checked before any file is written.
  const std::string deck_path = files_for_argument(command.deck, "").deck;
  const FitInputNames names{command.data, "--free"};
  std::string deck_text;
  LoadedDeck deck;
  std::vector<Observation> observations;
  std::vector<FreeParameter> free;
  FitProgress progress;
  // The fit updates progress through this pointer while the progress line reads the same object.
  // It lives in run_fit, so it outlives both.
  options.progress = &progress;
  try {
    deck_text = read_deck_file(deck_path);
    deck = read_deck(deck_text, deck_path);
    // The deck checks of a run: warnings, or the error under --strict.
    RunNotices notices;
    notices.strict = command.strict;
    notices.print = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    check_deck_values(deck, notices);
    observations = read_observations_file(command.data);
    free = parse_free_lists(command.free_lists, names);
    check_fit_request(deck, observations, free, options, names, command.error_model);
  } catch (const RunFailure& failure) {
    return fail(failure.error());
  }

  std::string stem = files_for_argument(command.deck, command.output_dir).report;
  // Dropping ".out" from the report path leaves the stem: "out/col1.out" gives "out/col1", and so
  // the files "out/col1.fit.txt", "out/col1.fit.json" and so on.
  stem.resize(stem.size() - 4);  // ".out"
  // The output directory is made only after every input has passed its checks, so bad input leaves
  // nothing behind.
  if (auto error = make_output_dir(command.output_dir)) return fail(*error);
  std::optional<FitFiles> files;
  FitResult result;
  try {
    files.emplace(stem, deck.kind == DeckKind::keyword ? ".toml" : ".inp");
    // The line is drawn only when standard error is a terminal and --quiet is not given. Each
    // redraw calls the lambda, which reads the shared counters afresh.
    ProgressLine progress_line(!command.quiet && ::isatty(STDERR_FILENO) != 0,
                               [&progress](auto) { return fit_progress(progress); });
    try {
      result = fit_request(deck, observations, free, options, command.error_model);
    } catch (...) {
      // Stopping the line before rethrowing ensures it is stopped before any handler below prints
      // its message.
      progress_line.stop();
      throw;
    }
  } catch (const RunFailure& failure) {
    return fail(failure.error());
  } catch (const std::bad_alloc&) {
    return fail(RunError{deck_path, 0, "out of memory"});
  } catch (const std::system_error& error) {
    // Thread creation is the fit's only system call that can fail.
    return fail(RunError{deck_path, 0,
                         "cannot start the threads the fit needs: " + error.code().message() +
                             " (-j asks for fewer)"});
  }

  // Names of files as they appear inside the files: printable, whatever bytes they hold.
  const FitSources sources{printable_text(deck_path), printable_text(command.data), command.units};
  // Formatted once, the text becomes STEM.fit.txt and is also printed to standard output.
  const std::string text = format_fit_text(result, sources);
  try {
    files->write_and_commit(text, format_fit_json(result, sources),
                            format_fitted_deck(result, deck_text),
                            format_fit_csv(result, observations, command.units));
  } catch (const RunFailure& failure) {
    return fail(failure.error());
  }
  // Standard output is written and flushed only after the files are committed. A failure here
  // leaves the result files in place but still returns the file-failure status.
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    return fail(
        RunError{"standard output", 0, std::string("cannot write: ") + std::strerror(errno)});
  }

  // Parameters the data cannot pin down are warned of even after a converged fit. The empty prefix
  // means these lines name no plan or experiment.
  for (const std::string& message : undetermined_messages(result, "")) {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  // A fit that stopped without converging has already had its files written and its report
  // printed; only this note and kExitNotConverged set it apart.
  if (!result.converged) {
    std::fprintf(stderr, "tavo: the fit did not converge (%s); the results in %s.fit.* say so\n",
                 printable_text(result.termination).c_str(), printable_text(stem).c_str());
    return kExitNotConverged;
  }
  return kExitSuccess;
}

}  // namespace

// Makes one line, prefixed by `where`, for each estimate that undetermined_reason flags. The list
// is empty when every parameter is determined.
std::vector<std::string> undetermined_messages(const FitResult& result, const std::string& where) {
  std::vector<std::string> lines;
  for (const ParameterEstimate& estimate : result.parameters) {
    if (const auto reason = undetermined_reason(estimate)) {
      lines.push_back("tavo: " + where + printable_text(estimate.name) +
                      " is not determined by the data: " + *reason);
    }
  }
  return lines;
}

namespace {

int fit_usage_error(const std::string& problem) {
  std::fprintf(stderr, "tavo fit: %s\nRun 'tavo fit --help' for usage.\n",
               printable_text(problem).c_str());
  return kExitUsage;
}

}  // namespace

namespace {

// Reads the command line into `command` and `options`; the usage problem when it is wrong, or
// status 0 with no problem once --help has printed the help.
std::optional<FitUsageProblem> read_command_line(int argc, char** argv, FitCommand& command,
                                                 FitOptions& options) {
  CLI::App app{
      "tavo fit: fits the deck's free parameters to measured concentrations by weighted\n"
      "nonlinear least squares (Levenberg-Marquardt) inside their physical ranges, with linear\n"
      "and profile-likelihood intervals, and writes STEM.fit.txt,\n"
      "STEM.fit.json, STEM.fitted.inp and STEM.fit.csv beside the deck (or into --output-dir).\n",
      "tavo fit"};
  app.footer(
      "OBS.csv has a header and the columns time, position, concentration, and optionally\n"
      "weight (multiplies the squared residual; default 1) and observe (mobile, the default;\n"
      "immobile; flux). The deck gives the model and the initial values of the free parameters.\n\n"
      "Example:\n"
      "  tavo fit column.inp --data effluent.csv --free Q,D=0.01:10 --starts 8\n\n"
      "Exit status: 0 after a converged fit, 3 when the fit did not converge (its files are\n"
      "still written and say so), 4 for bad input (nothing written) or a file failure, 2 for\n"
      "a wrong command line.");
  app.allow_extras();  // named by the program, cut as every message quotes a value
  app.add_option("DECK", command.plans,
                 "input deck, as a path (col1.inp) or a stem (col1); or fit plans (PLAN.toml), "
                 "several at once as a batch")
      ->required();
  app.add_option("--data", command.data, "the observations, a CSV file")->option_text("OBS.csv");
  app.add_option("--free", command.free_lists,
                 "the parameters to fit, by deck name, each with optional bounds: "
                 "Q,D=0.01:10,THIST(2)=5:20 (may be given more than once)")
      ->option_text("NAME[=LOW:HIGH],...");
  app.add_option(
         "--starts", command.starts,
         "fit from N starts: the deck's values and N-1 drawn over the whole range of a "
         "fraction and log-uniformly within a decade of the deck's value for other "
         "values; report the best and how many starts reached it (default 8, and 8 more for each "
         "free value beyond four, up to 32)")
      ->option_text("N");
  app.add_option("--seed", command.seed, "seed of the drawn starts (default 1)")->option_text("N");
  app.add_option("--max-iterations", command.max_iterations,
                 "solver iterations per start (default 200)")
      ->option_text("N");
  app.add_option("--gradient-tolerance", options.gradient_tolerance,
                 "converged when the cosine between the residuals and each parameter's "
                 "derivatives is at most this (default 1e-5)")
      ->check(CLI::PositiveNumber)
      ->option_text("TOL");
  app.add_option("--function-tolerance", options.function_tolerance,
                 "the solver stops when an iteration changes the SSQ by less than this fraction "
                 "(default 1e-12)")
      ->check(CLI::PositiveNumber)
      ->option_text("TOL");
  app.add_option("--parameter-tolerance", options.parameter_tolerance,
                 "the solver stops when an iteration changes the parameters by less than this "
                 "fraction (default 1e-10)")
      ->check(CLI::PositiveNumber)
      ->option_text("TOL");
  // The leading "!" makes --no-profiles set options.profiles to false when it is given.
  app.add_flag("!--no-profiles", options.profiles,
               "leave out the profile-likelihood intervals (faster)");
  app.add_flag("--strict", command.strict,
               "refuse a deck with any value out of its range instead of warning");
  app.add_option("-o,--output-dir", command.output_dir,
                 "write the result files into DIR instead of beside the deck")
      ->option_text("DIR");
  app.add_option("-j,--threads", command.threads, "threads to use (default: all cores)")
      ->option_text("N");
  app.add_flag("-q,--quiet", command.quiet, "show no progress line");
  app.add_option("--errors", command.errors,
                 "relative errors: sigma proportional to the observed concentration, at least "
                 "FLOOR (weights 1/sigma^2); default: the data's weight or sigma column")
      ->option_text("relative[:FLOOR]");
  app.add_option("--balance", command.balance,
                 "give each curve (position and kind) the same total weight, however many "
                 "points it has")
      ->option_text("curve|none");
  add_units_option(app, command.units);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    // After --help the result carries app.exit's status and an empty problem. run_fit_command
    // treats that as finished rather than as an error.
    return FitUsageProblem{app.exit(help), ""};
  } catch (const CLI::ParseError& error) {
    return FitUsageProblem{kExitUsage, describe_parse_error(error)};
  }
  // Because allow_extras leaves unknown arguments to this check, they get the program's own
  // message rather than the parser's.
  if (const std::vector<std::string> unknown = app.remaining(); !unknown.empty()) {
    return FitUsageProblem{kExitUsage, describe_unknown_arguments(unknown)};
  }
  if (auto problem = read_counts(command, options)) {
    return FitUsageProblem{kExitUsage, std::move(*problem)};
  }
  // One deck with --data and --free, or plans, which name their own. A keyword deck is a .toml
  // file as a plan is: one given with --data or --free is the deck unless it lists experiments.
  bool plans = std::all_of(command.plans.begin(), command.plans.end(), is_plan_argument);
  if (plans && command.plans.size() == 1 &&
      (!command.data.empty() || !command.free_lists.empty())) {
    try {
      plans = read_deck_file(command.plans.front()).find("[[experiment]]") != std::string::npos;
    } catch (const RunFailure&) {
      plans = false;  // reading it as the deck names what is wrong with the file
    }
  }
  // Several arguments that are not all plans, such as two decks or a mix of decks and plans, are
  // refused rather than run one by one.
  if (!plans && command.plans.size() > 1) {
    return FitUsageProblem{kExitUsage, "several arguments are fit plans (PLAN.toml), not decks"};
  }
  if (plans && (!command.data.empty() || !command.free_lists.empty())) {
    return FitUsageProblem{kExitUsage, "a fit plan names its data and free values itself"};
  }
  if (!plans) {
    command.deck = command.plans.front();
    command.plans.clear();
    if (command.data.empty()) return FitUsageProblem{kExitUsage, "--data is required"};
    if (command.free_lists.empty()) return FitUsageProblem{kExitUsage, "--free is required"};
  }
  // Both options fill command.error_model, and any problem is reported under the option's name.
  if (!command.errors.empty()) {
    if (auto problem = parse_relative_errors(command.errors, command.error_model)) {
      return FitUsageProblem{kExitUsage, "--errors: " + *problem};
    }
  }
  if (!command.balance.empty()) {
    if (auto problem = parse_balance(command.balance, command.error_model)) {
      return FitUsageProblem{kExitUsage, "--balance: " + *problem};
    }
  }
  return std::nullopt;
}

}  // namespace

// Runs the full parse, including the plan-or-deck decision, then discards the command and options.
// nullopt means the command line is acceptable.
std::optional<FitUsageProblem> check_fit_command_line(int argc, char** argv) {
  FitCommand command;
  FitOptions options;
  return read_command_line(argc, argv, command, options);
}

int run_fit_command(int argc, char** argv) {
  FitCommand command;
  FitOptions options;
  if (const auto usage = read_command_line(argc, argv, command, options)) {
    if (usage->problem.empty()) return usage->status;
    return fit_usage_error(usage->problem);
  }
  // The error model goes to the plans only when --errors or --balance was given; otherwise nullopt
  // is passed.
  if (!command.plans.empty()) {
    return run_plan_command(
        command.plans,
        PlanSettings{command.output_dir, command.strict, command.quiet, command.units,
                     command.errors.empty() && command.balance.empty()
                         ? std::nullopt
                         : std::optional(command.error_model)},
        options);
  }
  return run_fit(command, options);
}

}  // namespace tavo
