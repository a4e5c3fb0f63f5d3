// The life of one run: the console dialogue that asks for the run name, and the run of one deck
// from reading it to the closed report and data file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/deck_notices.h"
#include "deck/run_error.h"
#include "deck/units.h"
#include "solve/evaluation.h"

namespace tavo {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFileFailure = 4;

// What a deck may ask of a run before anything is written: a larger deck file, or more output
// points, ends the run with status 4 and a diagnostic naming the size.
inline constexpr std::uint64_t kMaxDeckBytes = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kDefaultMaxPoints = 1'000'000'000;

struct RunLimits {
  std::uint64_t max_deck_bytes = kMaxDeckBytes;
  std::uint64_t max_points = kDefaultMaxPoints;  // raised with --max-points
};

inline constexpr const char* kJobPrompt = "input JOBID for file definitions: ";

struct RunFiles {
  std::string deck;     // STEM.inp
  std::string report;   // STEM.out
  std::string data;     // STEM.dat
  std::string csv;      // STEM.csv, or empty for no CSV table
  std::string moments;  // STEM.moments.csv, or empty
};

// The files of a run whose stem is `stem` ("col1" gives col1.inp, col1.out, col1.dat).
RunFiles files_for_stem(const std::string& stem);

// The stem of a 70-character run name: everything before its first blank. A name without a blank
// is used whole.
std::string job_stem(const std::string& jobid);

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

// The classic dialogue: prompt on `console`, run name from `input`, one run. The deck checks'
// warnings go to `warnings`, so that the console shows what it always did. Returns the exit
// status.
int run_dialogue(std::FILE* input, std::FILE* console, std::FILE* warnings = stderr);

}  // namespace tavo
