#include "app/run_driver.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>
#include <variant>
#include <vector>

#include "app/output_file.h"
#include "deck/input_deck.h"
#include "deck/text_file.h"
#include "deck/value_reader.h"
#include "model/transport_problem.h"
#include "output/csv_table.h"
#include "output/report.h"
#include "output/result_table.h"
#include "solve/accurate_evaluation.h"

namespace tavo {

namespace {

std::string shortest(double value) {
  std::string text;
  append_csv_number(text, value);
  return text.empty() ? std::to_string(value) : text;
}

}  // namespace

namespace {

constexpr std::size_t kJobidWidth = 70;

// Refuses, before a byte of output is written, a deck that asks for more points than `limits`
// allow, or for more output than the disk holds beside the earlier files.
std::optional<RunError> check_output_size(const RunFiles& files, const TransportInput& input,
                                          const OutputFile& report, const OutputFile& data,
                                          const RunLimits& limits) {
  const std::uint64_t points = count_output_points(input);
  if (points > limits.max_points) {
    return RunError{files.deck, 0,
                    "asks for " + std::to_string(points) + " output points, more than the " +
                        std::to_string(limits.max_points) + " allowed without --max-points"};
  }
  const OutputSizes sizes = expected_output_sizes(input, points);
  // Each file takes whole blocks.
  auto on_disk = [](std::uint64_t bytes) {
    constexpr std::uint64_t kBlock = 4096;
    return bytes / kBlock * kBlock + (bytes % kBlock != 0 ? kBlock : 0);
  };
  struct Need {
    const OutputFile* file;
    std::uint64_t bytes;
  };
  std::vector<Need> needs;
  const std::optional<std::uint64_t> report_free = report.free_bytes();
  const std::optional<std::uint64_t> data_free = data.free_bytes();
  if (report_free && data_free && report.device() == data.device()) {
    needs.push_back({&report, on_disk(sizes.report) + on_disk(sizes.data)});
  } else {
    if (report_free) needs.push_back({&report, on_disk(sizes.report)});
    if (data_free) needs.push_back({&data, on_disk(sizes.data)});
  }
  for (const Need& need : needs) {
    const std::uint64_t free = *need.file->free_bytes();
    if (need.bytes > free) {
      return RunError{need.file->path(), 0,
                      "the run needs " + size_text(need.bytes) + " (" + std::to_string(need.bytes) +
                          " bytes) for its output here, but only " + size_text(free) + " (" +
                          std::to_string(free) + " bytes) are free"};
    }
  }
  return std::nullopt;
}

}  // namespace

RunFiles files_for_stem(const std::string& stem) {
  return RunFiles{stem + ".inp", stem + ".out", stem + ".dat"};
}

std::string job_stem(const std::string& jobid) {
  const std::size_t blank = jobid.find(' ');
  return blank == std::string::npos ? jobid : jobid.substr(0, blank);
}

std::optional<RunError> run_deck(const RunFiles& files, const EvaluationOptions& options,
                                 const RunNotices& notices, const RunLimits& limits,
                                 const Units& units) {
  try {
    const std::string deck_text = read_limited_text_file(files.deck, limits.max_deck_bytes, "deck");
    OutputFile report_file(files.report);
    OutputFile data_file(files.data);

    DeckLines lines;
    auto parsed = read_input_deck(deck_text, &lines);
    if (const auto* error = std::get_if<ReadError>(&parsed)) {
      return RunError{files.deck, error->line, describe(*error)};
    }
    const TransportInput& input = std::get<TransportInput>(parsed);
    // Before a byte of output is written.
    if (auto error = apply_deck_checks(files.deck, input, lines, notices)) return error;
    if (auto error = check_output_size(files, input, report_file, data_file, limits)) return error;
    // Any other outflow type has no solution; refuse it before a byte of output is written.
    const std::optional<TransportProblem> problem = make_transport_problem(input);
    if (!problem) {
      return RunError{files.deck, lines.OUTFLOW_TYPE,
                      "OUTFLOW_TYPE " + std::to_string(input.OUTFLOW_TYPE) +
                          " is not an outflow boundary type (1, 2 or 3)"};
    }
    const SweepRequest request = sweep_request(input);

    if (options.progress != nullptr) {
      options.progress->points_total += count_output_points(input);
      ++options.progress->decks_read;
    }

    std::optional<OutputFile> csv_file;
    if (!files.csv.empty()) csv_file.emplace(files.csv);
    std::optional<OutputFile> moments_file;
    if (!files.moments.empty()) moments_file.emplace(files.moments);
    EvaluationOptions table_options = options;
    ResultStream out;
    if (csv_file) {
      out.with_csv = true;
      out.csv = csv_header(units);
      table_options.flux = true;
      table_options.errors = true;
    }
    const bool accurate = options.inversion.method == InversionMethod::accurate;
    out.drain = [&](ResultStream& stream) {
      // A point the accurate method cannot compute ends the run there: its files would hold a
      // value that is not one.
      if (accurate && stream.first_not_finite) {
        const PointResult& p = *stream.first_not_finite;
        std::string message = "the accurate method found no finite value at time " +
                              shortest(p.time) + ", position " + shortest(p.position);
        // Growth makes values leave the double range (or, with a negative capacity, leaves them
        // without a bound): name the rate.
        if (const GrowthRate rate = first_growth_rate(problem->model); rate.name != nullptr) {
          message +=
              " (" + std::string(rate.name) + " = " + shortest(rate.value) +
              " is a growth rate: the concentrations there grow beyond what can be computed)";
        }
        throw RunFailure(RunError{files.deck, 0, message});
      }
      report_file.write(stream.report);
      stream.report.clear();
      data_file.write(stream.data);
      stream.data.clear();
      if (csv_file) csv_file->write(stream.csv);
      stream.csv.clear();
    };

    write_input_echo(out.report, input);
    write_derived_echo(out.report, derive_parameters(problem->model, input.L));
    write_boundary_echo(out.report, input, problem->histogram);
    write_result_table(out, *problem, request, table_options);
    out.drain(out);

    if (moments_file) moments_file->write(moments_csv(*problem, input.XBTC, units));
    // An interruption asked for while the files were written keeps the earlier ones.
    throw_if_cancelled(options);
    // Data file first, so that a report is never newer than its data; the tables drawn from them
    // after. A run without points replaces an earlier data file with an empty one.
    commit_together({&data_file, &report_file, csv_file ? &*csv_file : nullptr,
                     moments_file ? &*moments_file : nullptr});
    if (notices.summary && notices.print) {
      std::vector<std::string> written{files.report, files.data};
      if (csv_file) written.push_back(files.csv);
      if (moments_file) written.push_back(files.moments);
      notices.print(run_summary(files.deck, count_output_points(input), written));
    }
    return std::nullopt;
  } catch (const RunFailure& failure) {
    return failure.error();
  } catch (const EvaluationError& error) {
    return RunError{files.deck, 0, error.what()};
  } catch (const std::system_error& error) {
    return RunError{files.deck, 0, std::string("cannot run: ") + error.what()};
  } catch (const std::bad_alloc&) {
    return RunError{files.deck, 0, "out of memory"};
  } catch (const std::exception& error) {
    return RunError{files.deck, 0, std::string("cannot run: ") + error.what()};
  }
}

namespace {

// Reads one line of raw bytes, its line end included; nothing at end of input.
std::optional<std::string> read_console_line(std::FILE* input) {
  std::string line;
  int c = 0;
  while ((c = std::fgetc(input)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') return line;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

// Console lines start with their line break, so the cursor stays after the text.
void write_console_line(std::FILE* console, const std::string& text) {
  std::fputs("\r\n", console);
  std::fputs(text.c_str(), console);
  std::fflush(console);
}

int end_run(std::FILE* console, const std::optional<RunError>& error) {
  if (error) write_console_line(console, format_diagnostic(*error));
  std::fputs("\r\n", console);
  std::fflush(console);
  return error ? kExitFileFailure : kExitSuccess;
}

}  // namespace

int run_dialogue(std::FILE* input, std::FILE* console, std::FILE* warnings) {
  write_console_line(console, kJobPrompt);

  const std::optional<std::string> answer = read_console_line(input);
  if (!answer) {
    return end_run(console,
                   RunError{"standard input", 0, "end of file before a run name was read"});
  }
  DeckCursor cursor{*answer};
  const std::string jobid =
      read_text_line(cursor, kJobidWidth).value_or(std::string(kJobidWidth, ' '));
  write_console_line(console, "");

  RunNotices notices;
  notices.print = [warnings](const std::string& line) {
    std::fprintf(warnings, "%s\n", line.c_str());
    std::fflush(warnings);
  };
  return end_run(console, run_deck(files_for_stem(job_stem(jobid)), {}, notices));
}

}  // namespace tavo
