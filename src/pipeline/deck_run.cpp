/*
 * Runs one deck from start to finish. It reads and checks the deck and refuses too many points or
 * too little disk space before any result is computed. It then echoes the input into the report
 * and streams each result table through a drain that writes the buffers to temporary output files.
 * Last, it commits every file as one set. The OutputFile objects exist from just after the deck is
 * read, so free space can be measured on their file systems, and until commit their destructors
 * remove the temporaries of a failed run. Every exception on the way becomes the returned
 * RunError.
 */
#include "pipeline/deck_run.h"

#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "deck/text_file.h"
#include "output/csv_table.h"
#include "output/report.h"
#include "output/result_table.h"
#include "pipeline/output_file.h"
#include "solve/accurate_evaluation.h"
#include "solve/chain_evaluation.h"

namespace tavo {

namespace {

// Falls back to std::to_string, with its fixed six decimals, when append_csv_number appends
// nothing.
std::string shortest(double value) {
  std::string text;
  append_csv_number(text, value);
  return text.empty() ? std::to_string(value) : text;
}

// Refuses, before a byte of output is written, a deck that asks for more points than `limits`
// allow, or for more output than the disk holds beside the earlier files.
std::optional<RunError> check_output_size(const RunFiles& files, const TransportInput& input,
                                          const OutputFile& report, const OutputFile& data,
                                          const RunLimits& limits) {
  // The point limit is checked first, so a deck over it is refused without estimating its output.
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
    // Rounds up to whole blocks: 5000 bytes take 8192, 8192 take 8192, 0 take 0.
    return bytes / kBlock * kBlock + (bytes % kBlock != 0 ? kBlock : 0);
  };
  struct Need {
    const OutputFile* file;
    std::uint64_t bytes;
  };
  std::vector<Need> needs;
  const std::optional<std::uint64_t> report_free = report.free_bytes();
  const std::optional<std::uint64_t> data_free = data.free_bytes();
  // Two files on one device share a single free figure, so their needs are summed; otherwise each
  // is checked alone, and a file written straight has no free figure and is not checked.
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

RunFiles files_for_argument(const std::string& argument, const std::string& output_dir, bool csv) {
  namespace fs = std::filesystem;
  std::string deck = argument;
  std::string stem = argument;
  // An argument ending in ".inp" or ".toml" names the deck itself and its stem drops that
  // extension; any other argument is a stem and ".inp" is added: "runs/col1.toml" reads
  // runs/col1.toml and writes runs/col1.out.
  if (argument.ends_with(".inp")) {
    stem = argument.substr(0, argument.size() - 4);
  } else if (argument.ends_with(".toml")) {
    stem = argument.substr(0, argument.size() - 5);
  } else {
    deck = argument + ".inp";
  }
  std::string out_stem = stem;
  // Only the stem's file name moves into the output directory: "runs/col1" with "out" gives
  // out/col1.out.
  if (!output_dir.empty()) out_stem = (fs::path(output_dir) / fs::path(stem).filename()).string();
  RunFiles files{deck, out_stem + ".out", out_stem + ".dat"};
  if (csv) {
    files.csv = out_stem + ".csv";
    files.moments = out_stem + ".moments.csv";
  }
  return files;
}

std::optional<RunError> run_deck(const RunFiles& files, const EvaluationOptions& options,
                                 const RunNotices& notices, const RunLimits& limits,
                                 const Units& units) {
  try {
    // The output files are opened after the deck is read but before it is parsed, so a target that
    // cannot be written is reported before any parse error.
    const std::string deck_text = read_deck_file(files.deck, limits.max_deck_bytes);
    OutputFile report_file(files.report);
    OutputFile data_file(files.data);

    const LoadedDeck deck = read_deck(deck_text, files.deck);
    const TransportInput& input = deck.input;
    // Before a byte of output is written.
    check_deck_values(deck, notices);
    // The sizes are checked against the free space beside the temporaries just created.
    if (auto error = check_output_size(files, input, report_file, data_file, limits)) return error;
    const TransportProblem problem = build_problem(deck);
    const SweepRequest request = sweep_request(input);

    // The counters add up over every deck of a batch rather than being reset.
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
    // A CSV table turns on flux and errors in the options the tables use; the caller's `options`
    // stay as they were.
    if (csv_file) {
      out.with_csv = true;
      out.csv = csv_header(units, !input.members.empty());
      table_options.flux = true;
      table_options.errors = true;
    }
    const bool accurate = options.inversion.method == InversionMethod::accurate;
    // Called by the table whenever its buffers grow large, and here after each table; it moves the
    // buffered bytes into the temporaries and empties the buffers, the CSV buffer too when there
    // is no CSV file.
    out.drain = [&](ResultStream& stream) {
      // A point the accurate method cannot compute ends the run there: its files would hold a
      // value that is not one.
      if (accurate && stream.first_not_finite) {
        const PointResult& p = *stream.first_not_finite;
        std::string message = "the accurate method found no finite value at time " +
                              shortest(p.time) + ", position " + shortest(p.position);
        // Growth makes values leave the double range (or, with a negative capacity, leaves them
        // without a bound): name the rate.
        if (const GrowthRate rate = first_growth_rate(problem.model); rate.name != nullptr) {
          message +=
              " (" + std::string(rate.name) + " = " + shortest(rate.value) +
              " is a growth rate: the concentrations there grow beyond what can be computed)";
        }
        // Thrown from inside the drain and caught below, where the OutputFile destructors remove
        // the temporaries.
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
    write_source_conditions(out.report, input.sources);
    write_initial_profiles(out.report, input.profiles);
    write_depth_layers(out.report, input);
    write_derived_echo(out.report, derive_parameters(problem.model, input.L));
    write_boundary_echo(out.report, input, problem.histogram);
    write_inflow_conditions(out.report, input.inflow_conditions);
    // The member column is filled in only for a decay chain, the deck's own solute being member 1.
    if (!input.members.empty()) out.member = 1;
    write_result_table(out, problem, request, table_options);
    // Writes out the rest of the first table before any chain member's block starts.
    out.drain(out);
    // The other members of a decay chain, each in a block of its own after the deck's solute.
    if (!input.members.empty()) {
      const ChainProblem chain = make_chain_problem(problem, input);
      const std::vector<std::vector<PointResult>> daughters =
          evaluate_chain_sweeps(chain, request, table_options);
      // Member 0 is the deck's solute, written above; for j = 1 the daughter is numbered 2, its
      // deck entry is input.members[0] and its values daughters[0].
      for (std::size_t j = 1; j < chain.members.size(); ++j) {
        const int number = static_cast<int>(j) + 1;
        write_chain_member(out.report, number, input.members[j - 1]);
        out.member = number;
        write_chain_member_table(out, daughters[j - 1], request);
        out.drain(out);
      }
    }

    if (moments_file) {
      moments_file->write(moments_csv(make_chain_problem(problem, input), input.XBTC, units));
    }
    // An interruption asked for while the files were written keeps the earlier ones.
    throw_if_cancelled(options);
    // Data file first, so that a report is never newer than its data; the tables drawn from them
    // after. A run without points replaces an earlier data file with an empty one.
    commit_together({&data_file, &report_file, csv_file ? &*csv_file : nullptr,
                     moments_file ? &*moments_file : nullptr});
    // The summary is printed only after the commit succeeded.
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

}  // namespace tavo
