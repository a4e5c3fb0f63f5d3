// What a run tells about a deck besides its report: the findings of the deck checks, as warnings
// or as the run's error, and the one-line summary of a completed run in a batch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "deck/input_deck.h"
#include "deck/run_error.h"
#include "deck/transport_input.h"

namespace tavo {

struct RunNotices {
  // Every finding of the deck checks is an error: the deck is not run and nothing is written.
  // Otherwise findings are warnings and the run goes on as if they were not there.
  bool strict = false;
  // After a complete run, print a summary line such as "col1.inp: 255 points -> col1.out,
  // col1.dat".
  bool summary = false;
  // Receives each warning and summary line, without a line end. Nothing is printed when empty.
  std::function<void(const std::string& line)> print;
};

// Checks the deck just read from `deck_file`. Returns the run's error when a finding must stop
// the run: a value that has no solution always, any finding under `strict`. Every other finding
// is printed through `notices.print` as a diagnostic line ("tavo: col1.inp, line 3: THETA = 1.4
// is not a water content (expected 0 < THETA <= 1)"). The error is the last such finding, so that
// the warnings printed before it and the error printed by the caller come in deck order.
std::optional<RunError> apply_deck_checks(const std::string& deck_file, const TransportInput& input,
                                          const DeckLines& lines, const RunNotices& notices);

// "col1.inp: 255 points -> col1.out, col1.dat" ("1 point" for one), with every file written
// (the report, the data file, and the CSV tables when asked for).
std::string run_summary(const std::string& deck, std::uint64_t points,
                        std::span<const std::string> written);

}  // namespace tavo
