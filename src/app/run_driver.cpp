#include "app/run_driver.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>
#include <variant>

#include "app/output_file.h"
#include "deck/input_deck.h"
#include "deck/value_reader.h"
#include "model/transport_problem.h"
#include "output/csv_table.h"
#include "output/report.h"
#include "output/result_table.h"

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

std::string read_whole_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw RunFailure(RunError{path, 0, std::string("cannot open: ") + std::strerror(errno)});
  }
  std::string text;
  char chunk[1 << 16];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, count);
  const bool failed = std::ferror(file) != 0;
  const int error_number = errno;
  std::fclose(file);
  if (failed) {
    throw RunFailure(RunError{path, 0, std::string("cannot read: ") + std::strerror(error_number)});
  }
  return text;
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
                                 const RunNotices& notices) {
  try {
    const std::string deck_text = read_whole_file(files.deck);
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
    EvaluationOptions table_options = options;
    ResultStream out;
    if (csv_file) {
      out.with_csv = true;
      out.csv = kCsvHeader;
      table_options.flux = true;
      table_options.errors = true;
    }
    out.drain = [&](ResultStream& stream) {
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

    // A data file left from an earlier run must not outlive a run that wrote no points.
    data_file.make_empty();
    report_file.close();
    data_file.close();
    if (csv_file) csv_file->close();
    if (!files.moments.empty()) {
      OutputFile moments_file(files.moments);
      moments_file.write(moments_csv(*problem, input.XBTC));
      moments_file.close();
    }
    if (options.inversion.method == InversionMethod::accurate && out.first_not_finite) {
      const PointResult& p = *out.first_not_finite;
      return RunError{files.deck, 0,
                      "the accurate method found no finite value at time " + shortest(p.time) +
                          ", position " + shortest(p.position)};
    }
    if (notices.summary && notices.print) {
      notices.print(run_summary(files.deck, count_output_points(input), files.report, files.data));
    }
    return std::nullopt;
  } catch (const RunFailure& failure) {
    return failure.error();
  } catch (const EvaluationError& error) {
    return RunError{files.deck, 0, error.what()};
  } catch (const std::system_error& error) {
    return RunError{files.deck, 0, std::string("cannot run: ") + error.what()};
  } catch (const std::bad_alloc&) {
    return RunError{files.deck, 0, "not enough memory for the values this deck asks for"};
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
