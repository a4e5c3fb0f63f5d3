// The one road from a deck to numbers that every front end takes (a run, a fit, the Python
// module): read the deck, check its values, build its problem, evaluate it or fit it. Each step
// fails with a RunFailure whose RunError names the file, the deck line and the problem, in the
// same words whichever front end asked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deck/input_deck.h"
#include "deck/keyword_deck.h"
#include "deck/run_error.h"
#include "deck/transport_input.h"
#include "fit/fit.h"
#include "fit/fit_plan.h"
#include "fit/free_parameters.h"
#include "fit/observations.h"
#include "model/transport_problem.h"
#include "pipeline/deck_notices.h"
#include "solve/evaluation.h"

namespace tavo {

// A deck file larger than this is refused before it takes the memory.
inline constexpr std::uint64_t kMaxDeckBytes = std::uint64_t{256} << 20;

// A deck as the front ends hold it: its values, the deck line of each (0 for a value not read
// from a deck line, such as one changed from Python) and the file it was read from.
struct LoadedDeck {
  TransportInput input;
  DeckLines lines;
  std::string source;                 // empty for a deck made in a program
  DeckKind kind = DeckKind::classic;  // the kind of deck it was read from

  // The file diagnostics name: the source, or "deck" for a deck made in a program.
  std::string name() const { return source.empty() ? std::string("deck") : source; }

  // Decks are equal when their values are; where they were read from does not count.
  friend bool operator==(const LoadedDeck& a, const LoadedDeck& b) { return a.input == b.input; }
};

// The text of the deck file at `path`. Throws RunFailure naming the file: it cannot be read, or
// it is larger than `max_bytes`.
std::string read_deck_file(const std::string& path, std::uint64_t max_bytes = kMaxDeckBytes);

// The deck written in `text`, a classic or a keyword deck, read from `source` (empty for text
// made in a program). Throws RunFailure naming the deck line that cannot be read.
LoadedDeck read_deck(std::string_view text, std::string source);

// Checks the deck's values as apply_deck_checks does: the warnings go to `notices.print`; the
// finding that stops the run is thrown as a RunFailure.
void check_deck_values(const LoadedDeck& deck, const RunNotices& notices);

// The problem of the deck. A deck whose values have no solution (an outflow type without one) is
// refused with the deck checks' own finding. Throws RunFailure.
TransportProblem build_problem(const LoadedDeck& deck);

// Runs `body`, which evaluates a problem of the deck named `deck_name`, with an EvaluationError
// (an inversion that failed, an interruption) turned into the RunFailure naming the deck.
template <class Body>
auto evaluating(const std::string& deck_name, Body&& body) -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const EvaluationError& error) {
    throw RunFailure(RunError{deck_name, 0, error.what()});
  }
}

// ----- Fits ----------------------------------------------------------------------------------

// What a front end calls the fit's inputs besides the deck in its diagnostics: the observations'
// file (or "data"), and the free list ("--free" on the command line, "free" in Python).
struct FitInputNames {
  std::string data;
  std::string free;
};

// The free parameters of every list, in order ("Q,D=0.01:10" and "THIST(2)"). Throws RunFailure
// naming `names.free`.
std::vector<FreeParameter> parse_free_lists(std::span<const std::string> lists,
                                            const FitInputNames& names);

// The observations of the CSV file at `path`. Throws RunFailure naming the file and its line.
std::vector<Observation> read_observations_file(const std::string& path);

// Refuses, before any computing, what check_fit_problem finds wrong with fitting `free` of
// `deck` to `observations` under `errors`, naming the input it concerns (the deck, `names.data`
// or `names.free`). Throws RunFailure.
void check_fit_request(const LoadedDeck& deck, std::span<const Observation> observations,
                       std::span<const FreeParameter> free, const FitOptions& options,
                       const FitInputNames& names, const ErrorModel& errors = {});

// Fits a request that passed check_fit_request. A fit whose every start fails, or that is
// interrupted, throws RunFailure naming the deck.
FitResult fit_request(const LoadedDeck& deck, std::span<const Observation> observations,
                      std::span<const FreeParameter> free, const FitOptions& options,
                      const ErrorModel& errors = {});

// ----- Fit plans ------------------------------------------------------------------------------

// The file `path` names in the plan at `plan`: a relative path is relative to the plan's folder.
std::string path_beside_plan(const std::string& plan, const std::string& path);

// The deck text and the observations of `experiment` of the plan at `plan`, read from the files
// it names. A file that cannot be read is named at its line of the plan (the file in brackets),
// as every front end names it; a fault inside the observations at their own line. Throw
// RunFailure.
std::string read_plan_deck_file(const std::string& plan, const PlanExperiment& experiment);
std::vector<Observation> read_plan_observations_file(const std::string& plan,
                                                     const PlanExperiment& experiment);

}  // namespace tavo
