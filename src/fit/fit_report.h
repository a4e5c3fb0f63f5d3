// The contents of a fit's result files, as text: a summary for a person (STEM.fit.txt), the same
// for programs (STEM.fit.json), each observation with its fitted value (STEM.fit.csv) and the
// deck with the estimates in place (STEM.fitted.inp). Writing them is the caller's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deck/units.h"
#include "fit/fit.h"
#include "fit/observations.h"

namespace tavo {

// Where the fit's input came from, for the files' headings, and the units that label them.
struct FitSources {
  std::string deck;
  std::string data;
  Units units;
};

std::string format_fit_text(const FitResult& result, const FitSources& sources);

// JSON: "parameters" -> name -> value, std_error, ci95 ([low, high]), determined, at_bound,
// initial, lower, upper (null when none); "ssq", "rmse", "r2", "n", "p", "dof", "converged",
// "singular", "termination", "iterations", "correlation" (rows in the order of "order", null
// where a parameter is not determined), "derived", "starts". In a fit of several experiments each
// parameter also has "experiments": the names of those whose values it sets.
std::string format_fit_json(const FitResult& result, const FitSources& sources);

// time,position,observe,concentration,weight,fitted,residual: one row per observation, in the
// data file's order; declared units label the header as the run's CSV table does ("time [h]").
std::string format_fit_csv(const FitResult& result, std::span<const Observation> observations,
                           const Units& units = {});

// The fitted deck, which reads back to exactly the estimates and the deck's other values:
// `deck_text` (the deck that was fitted) with the estimates written over the starting values,
// layout and remarks kept; or, when a value cannot be replaced where it stands (a repeat count,
// a null value), the whole deck written anew, one value to a line, the fitted ones remarked. A
// keyword deck is written anew as a keyword deck.
std::string format_fitted_deck(const FitResult& result, std::string_view deck_text = {});

// Why the data do not determine `estimate`, as the report words it; nothing when they do. The
// report and the fit command's message on standard error both give it.
std::optional<std::string> undetermined_reason(const ParameterEstimate& estimate);

// The names of the experiments whose values `estimate` sets, in plan order (empty for a fit of
// one deck).
std::vector<std::string> experiments_of(const FitResult& result, const ParameterEstimate& estimate);

// The deck values the fit set in experiment `experiment`: free deck values, those the free groups
// move, tied values.
std::vector<std::string> moved_names(const FitResult& result, std::size_t experiment);

// `fitted` as a deck: `deck_text` with the values `names` written over, or written anew with
// those values remarked as fitted.
std::string format_deck_with(const TransportInput& fitted, std::span<const std::string> names,
                             std::string_view deck_text);

}  // namespace tavo
