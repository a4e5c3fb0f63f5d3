// A whole run of one deck, the same for the command line, the dialogue and the Python module:
// the files it reads and writes, and the pipeline from the deck to the committed report, data
// file and tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "deck/run_error.h"
#include "deck/units.h"
#include "pipeline/deck_notices.h"
#include "pipeline/pipeline.h"
#include "solve/evaluation.h"

namespace tavo {

// What a deck may ask of a run before anything is written: a larger deck file, or more output
// points, ends the run with status 4 and a diagnostic naming the size.
inline constexpr std::uint64_t kDefaultMaxPoints = 1'000'000'000;

struct RunLimits {
  std::uint64_t max_deck_bytes = kMaxDeckBytes;
  std::uint64_t max_points = kDefaultMaxPoints;  // raised with --max-points
};

struct RunFiles {
  std::string deck;     // STEM.inp
  std::string report;   // STEM.out
  std::string data;     // STEM.dat
  std::string csv;      // STEM.csv, or empty for no CSV table
  std::string moments;  // STEM.moments.csv, or empty
};

// The files of a run whose stem is `stem` ("col1" gives col1.inp, col1.out, col1.dat).
RunFiles files_for_stem(const std::string& stem);

// The files of one deck named by a user: "runs/col1.inp" or the stem "runs/col1" both give
// runs/col1.inp, and the report and data file beside it or in `output_dir` when not empty; with
// `csv` also STEM.csv and STEM.moments.csv.
RunFiles files_for_argument(const std::string& argument, const std::string& output_dir,
                            bool csv = false);

// Runs one deck: reads it, checks its values, writes the report and the data file (and the CSV
// tables the files name). Returns the failure, if any. The files are written beside their targets
// and replace them as one set only when the whole run has succeeded, the data file first; a run
// that fails (with the accurate method, at a point without a finite value too), is interrupted
// or is cancelled through `options.cancel` leaves the files of an earlier run byte for byte. Before
// the first point is computed the run checks the deck's requests against `limits` and the size of
// its output against the free disk space. The checks' findings are warnings unless
// `notices.strict`; they never change what is written. Declared `units` label the CSV tables'
// headers; the report and data file do not show them.
std::optional<RunError> run_deck(const RunFiles& files, const EvaluationOptions& options = {},
                                 const RunNotices& notices = {}, const RunLimits& limits = {},
                                 const Units& units = {});

}  // namespace tavo
