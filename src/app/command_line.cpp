/*
 * Parses tavo's command line and runs each deck it names. run_program wraps run_arguments.
 * run_arguments starts the dialogue when there are no arguments, hands a leading "fit" to the fit
 * command, and otherwise parses options with CLI11, checks counts itself and calls run_batch.
 * run_batch works out each deck's files and marks decks whose report path repeats an earlier one.
 * It then runs the decks on worker threads that take indices from a shared atomic counter, while a
 * progress line reads their shared RunProgress. The exit status is kExitUsage for a wrong command
 * line, kExitFileFailure when a deck failed or an exception escaped, and kExitSuccess otherwise.
 */
#include "app/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/fit_command.h"
#include "app/progress_line.h"
#include "output/version.h"
#include "pipeline/output_file.h"
#include "pipeline/temporary_files.h"

namespace tavo {

namespace {

// Joined with the version macro at compile time; --version prints it.
constexpr const char* kVersion = "tavo " TAVO_VERSION_NUMBER;
// Shared by the help formatter and usage_error, so help and usage errors show the same line.
constexpr const char* kUsage = "Usage: tavo [OPTIONS] DECK...";

// Help whose usage line is the one usage errors print: at least one deck, which the parser itself
// is not told, so that it can name unknown options before it misses the deck.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return std::string(kUsage) + "\n";
  }
};

// Filled in by the parser in run_arguments and read only by run_batch.
struct BatchOptions {
  std::vector<std::string> decks;
  std::string output_dir;
  unsigned jobs = 0;  // decks at once; 0 lets tavo choose
  bool quiet = false;
  bool strict = false;
  std::string inversion = "classic";  // classic or accurate
  bool csv = false;                   // also write STEM.csv and STEM.moments.csv
  Units units;                        // label the CSV tables
  RunLimits limits;
};

// Decks and points done and an estimate of the time left.
std::string batch_progress(std::size_t decks_done, std::size_t decks_total,
                           const RunProgress& progress,
                           std::chrono::steady_clock::duration elapsed) {
  const std::uint64_t done = progress.points_done.load();
  const std::uint64_t total = progress.points_total.load();
  std::string line = "tavo: decks " + std::to_string(decks_done) + "/" +
                     std::to_string(decks_total) + ", points " + std::to_string(done) + "/" +
                     std::to_string(total);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Worked example: 2 of 4 decks read with 1000 points between them, 500 done after 10 s, gives
  // expected_total 1000*4/2 = 2000 and left 10*1500/500 = 30 s. Requiring done > 0 avoids dividing
  // by zero.
  if (done > 0 && total >= done) {
    // Decks not yet read are assumed to be as large as the average of those read so far.
    const std::size_t decks_known = std::max<std::size_t>(1, progress.decks_read.load());
    const double expected_total = static_cast<double>(total) * static_cast<double>(decks_total) /
                                  static_cast<double>(decks_known);
    const double left =
        seconds * (expected_total - static_cast<double>(done)) / static_cast<double>(done);
    line += ", about " + std::to_string(static_cast<long>(left + 0.5)) + " s left";
  }
  return line;
}

int run_batch(const BatchOptions& options) {
  // hardware_concurrency may report 0, so at least one core is assumed.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t deck_count = options.decks.size();
  // There are never more jobs than decks: 3 decks on 8 cores give 3 jobs. run_arguments only calls
  // this with at least one deck, so jobs is never 0.
  const unsigned jobs = static_cast<unsigned>(
      std::min<std::size_t>(deck_count, options.jobs > 0 ? options.jobs : cores));

  RunProgress progress;
  EvaluationOptions sweep;
  // For example, 8 cores and 3 jobs give 2 threads per deck; 16 jobs give 0, raised to 1.
  sweep.threads = std::max(1u, cores / jobs);  // the cores are shared between decks and points
  sweep.progress = &progress;
  if (options.inversion == "accurate") sweep.inversion.method = InversionMethod::accurate;

  // The directory is made before any deck runs; if that fails, no deck runs.
  if (auto error = make_output_dir(options.output_dir)) {
    std::fprintf(stderr, "%s\n", format_diagnostic(*error).c_str());
    return kExitFileFailure;
  }

  std::atomic<std::size_t> decks_done{0};
  // The line is drawn only when not quiet and stderr is a terminal. Its callback reads only
  // atomics, so it may run while workers update them.
  ProgressLine progress_line(!options.quiet && ::isatty(STDERR_FILENO) != 0, [&](auto elapsed) {
    return batch_progress(decks_done.load(), deck_count, progress, elapsed);
  });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> any_failed{false};
  // Two decks writing the same report (the same deck twice, or decks of one name in different
  // folders with --output-dir) would overwrite each other, or interleave when run at once: only
  // the first of them runs.
  std::vector<RunFiles> files(deck_count);
  std::vector<std::optional<RunError>> clashes(deck_count);
  std::map<std::filesystem::path, std::size_t> first_writer;
  // The report paths are keyed in canonical form, so different spellings of one file match. The
  // lowest index keeps the slot, and every later one gets a clash error.
  for (std::size_t i = 0; i < deck_count; ++i) {
    files[i] = files_for_argument(options.decks[i], options.output_dir, options.csv);
    std::error_code ignored;
    const auto report = std::filesystem::weakly_canonical(files[i].report, ignored);
    const auto [first, inserted] = first_writer.emplace(report, i);
    if (!inserted) {
      clashes[i] = RunError{files[i].deck, 0,
                            "not run: its report " + files[i].report + " is also written for " +
                                files[first->second].deck};
    }
  }

  RunNotices notices;
  notices.strict = options.strict;
  notices.summary = !options.quiet;
  // Notices from the runs go through the progress line, as failures do below.
  notices.print = [&progress_line](const std::string& line) { progress_line.print(line); };

  auto worker = [&] {
    // Each post-increment of the atomic counter hands out one index, so each deck is taken by one
    // worker only. A worker stops once the counter passes the deck count.
    for (std::size_t i = next++; i < deck_count; i = next++) {
      // A clashing deck is reported as failed without being run.
      if (const auto error =
              clashes[i] ? clashes[i]
                         : run_deck(files[i], sweep, notices, options.limits, options.units)) {
        any_failed = true;
        progress_line.print(format_diagnostic(*error));
      }
      // Failed and clashing decks count as done too, so the deck count on the progress line
      // reaches its total.
      ++decks_done;
    }
  };
  std::vector<std::thread> workers;
  // Only jobs - 1 threads are started, because the calling thread is the last worker.
  for (unsigned j = 1; j < jobs; ++j) {
    try {
      workers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the machine gives no more threads: fewer decks run at once
    }
  }
  worker();
  // All threads are joined before stopping the line and reading any_failed, so every deck has
  // finished.
  for (auto& thread : workers) thread.join();
  progress_line.stop();
  return any_failed ? kExitFileFailure : kExitSuccess;
}

// Prints a usage error with the usage line after it; returns the usage exit status.
int usage_error(const std::string& problem) {
  // The problem text goes through printable_text before it reaches the terminal.
  std::fprintf(stderr,
               "tavo: %s\n"
               "%s   (tavo --help lists the options)\n",
               printable_text(problem).c_str(), kUsage);
  return kExitUsage;
}

}  // namespace

// Turns a CLI11 parse error into the short text that usage_error prints.
std::string describe_parse_error(const std::exception& error) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // "--output-dir: 1 required DIR missing": the option is the text before the colon.
    const std::string option = what.substr(0, what.find(':'));
    return shortened_text(option) + " needs a value";
  }
  // The parser's own words may hold what was typed: cut like a quoted value, one line.
  constexpr std::size_t kMessageChars = 2 * kQuotedChars;
  // A message longer than twice kQuotedChars is cut there and ends with "...".
  std::string shown = printable_text(std::string_view(what).substr(0, kMessageChars));
  if (what.size() > kMessageChars) shown += "...";
  return shown;
}

// For example, five unknown arguments give "unknown options A, B, C and 2 more", each name
// shortened. A single argument gives "unknown option A".
std::string describe_unknown_arguments(const std::vector<std::string>& arguments) {
  constexpr std::size_t kShown = 3;
  std::string names;
  for (std::size_t i = 0; i < arguments.size() && i < kShown; ++i) {
    names += (i == 0 ? "" : ", ") + shortened_text(arguments[i]);
  }
  if (arguments.size() > kShown)
    names += " and " + std::to_string(arguments.size() - kShown) + " more";
  if (arguments.size() == 1) return "unknown option " + names;
  return "unknown options " + names;
}

// Returns the count, or a message naming the option when the text is refused.
std::variant<std::uint64_t, std::string> parse_count(std::string_view text, std::string_view option,
                                                     std::uint64_t minimum, std::uint64_t maximum) {
  const std::string shown = quoted_text(text);
  // Only digits are accepted, so a sign, spaces or empty text give the "whole number" message.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return std::string(option) + " must be a whole number, not " + shown;
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // The minimum is tested only when the conversion succeeded. For example, "0" with minimum 1
  // gives "at least 1". A number too large for 64 bits gives result_out_of_range and the "at most"
  // message.
  if (count < minimum && error == std::errc()) {
    return std::string(option) + " must be at least " + std::to_string(minimum) + ", not " + shown;
  }
  if (error != std::errc() || count > maximum) {
    return std::string(option) + " must be at most " + std::to_string(maximum) + ", not " + shown;
  }
  return count;
}

void add_units_option(CLI::App& app, Units& units) {
  // The check below rejects any list that parse_units refuses, so std::get<Units> here only sees
  // lists that parsed.
  app.add_option_function<std::string>(
         "--units",
         [&units](const std::string& list) { units = std::get<Units>(parse_units(list)); },
         "the units of the deck's values, to label the CSV tables and fit reports: "
         "length=cm,time=h,mass=g,concentration=mg/L (or concentration=relative for C/C0); "
         "the report and data file stay as they are")
      ->check(
          [](const std::string& list) {
            const auto parsed = parse_units(list);
            const std::string* problem = std::get_if<std::string>(&parsed);
            // An empty string tells CLI11 the value passed.
            return problem != nullptr ? *problem : std::string();
          },
          "KEY=UNIT,...")
      ->option_text("KEY=UNIT,...");
}

namespace {

int run_arguments(int argc, char** argv) {
  // With no arguments, tavo asks for a run on stdin and stdout.
  if (argc <= 1) return run_dialogue(stdin, stdout);
  // The arguments are shifted by one, so the fit command sees "fit" in place of the program name.
  if (std::string_view(argv[1]) == "fit") return run_fit_command(argc - 1, argv + 1);

  CLI::App app{
      "tavo: one-dimensional solute transport with mobile and immobile water and rate-limited\n"
      "sorption. Without arguments tavo asks for a run name; with decks it runs each of them and\n"
      "writes STEM.out and STEM.dat beside the deck (or into --output-dir).\n",
      "tavo"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.footer(
      "Example:\n"
      "  tavo --jobs 4 --output-dir results runs/col1.inp runs/col2 runs/col3\n\n"
      "Fitting measured concentrations: tavo fit --help (a deck named fit: ./fit or fit.inp).\n\n"
      "Each deck's values are checked before it runs; what looks wrong is named on standard error\n"
      "with its deck line, and the run goes on unless --strict is given.\n\n"
      "Exit status: 0 when every deck ran, 4 when a deck or file failed (the other decks still\n"
      "run), 2 for a wrong command line, 130 or 143 when interrupted (SIGINT, SIGTERM). A deck\n"
      "that fails or is interrupted leaves its earlier report and data file as they were.");
  BatchOptions options;
  // Read as text so that parse_count can give its own range messages.
  std::string jobs;
  // Unknown options are collected rather than refused by the parser, so that the message can
  // name them even when no deck is given.
  app.allow_extras();
  app.add_option("DECK", options.decks,
                 "input deck, as a path (runs/col1.inp) or a stem (runs/col1)");
  app.add_option("-o,--output-dir", options.output_dir,
                 "write each report and data file into DIR instead of beside its deck")
      ->option_text("DIR");
  app.add_option("-j,--jobs", jobs, "run up to N decks at once (default: all cores)")
      ->option_text("N");
  app.add_flag("-q,--quiet", options.quiet, "show no progress line and no summary per deck");
  app.add_flag("--strict", options.strict,
               "refuse a deck whose values look wrong: nothing is written for it, status 4");
  std::string max_points;
  app.add_option("--max-points", max_points,
                 "allow a deck to ask for up to N output points (default 1000000000)")
      ->option_text("N");
  app.add_option("--inversion", options.inversion,
                 "classic (the report's method, 15 transform values a point, default) or accurate "
                 "(about ten digits, an error estimate on every value)")
      ->check(CLI::IsMember({"classic", "accurate"}))
      ->option_text("METHOD");
  app.add_flag("--csv", options.csv,
               "also write STEM.csv (every point with Cflux and error columns) and "
               "STEM.moments.csv (temporal moments of each breakthrough curve)");
  add_units_option(app, options.units);
  app.set_version_flag("--version", kVersion, "print the version and exit");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    return usage_error(describe_parse_error(error));
  }
  // Unknown options are named before the missing-deck check, so they are reported even with no
  // deck.
  if (const std::vector<std::string> unknown = app.remaining(); !unknown.empty()) {
    return usage_error(describe_unknown_arguments(unknown));
  }
  // The count test also catches an option given with empty text, which leaves the string empty.
  if (!jobs.empty() || app.count("--jobs") > 0) {
    const auto count = parse_count(jobs, "--jobs", 1, kMaxThreads);
    if (const std::string* problem = std::get_if<std::string>(&count)) return usage_error(*problem);
    options.jobs = static_cast<unsigned>(std::get<std::uint64_t>(count));
  }
  if (!max_points.empty() || app.count("--max-points") > 0) {
    const auto count =
        parse_count(max_points, "--max-points", 1, std::numeric_limits<std::uint64_t>::max());
    if (const std::string* problem = std::get_if<std::string>(&count)) return usage_error(*problem);
    options.limits.max_points = std::get<std::uint64_t>(count);
  }
  if (options.decks.empty()) return usage_error("no deck given");
  return run_batch(options);
}

}  // namespace

int run_program(int argc, char** argv) {
  // Installed before any deck or dialogue runs.
  install_interrupt_cleanup();
  // What no run caught: the diagnostic still is one line and the status 4.
  try {
    return run_arguments(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("tavo: out of memory\n", stderr);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "tavo: %s\n", printable_text(error.what()).c_str());
  }
  // Reached only after an exception was caught above.
  return kExitFileFailure;
}

}  // namespace tavo
