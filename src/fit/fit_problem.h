// What a fit solves: one or several experiments (a deck and the observations made on it), the
// free values and where each goes (a value shared between experiments goes to each; values tied
// within one, KIM = KM, go together), and the error model. A single deck's fit is the problem
// of one experiment whose free values each go to their own name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "deck/transport_input.h"
#include "fit/error_models.h"
#include "fit/free_parameters.h"
#include "fit/observations.h"
#include "fit/search_space.h"

namespace tavo {

struct Experiment {
  std::string name;  // as the plan names it; empty for a single deck
  TransportInput deck;
  std::vector<Observation> observations;
};

// A value of one experiment that a free value sets: a deck value or a group (field_parameters.h).
struct Target {
  std::size_t experiment = 0;
  std::string name;
};

struct FitValue {
  FreeParameter parameter;      // its name in the reports and its bounds
  std::vector<Target> targets;  // at least one
};

struct FitProblem {
  std::vector<Experiment> experiments;
  std::vector<FitValue> values;
  ErrorModel errors;
};

// The problem of fitting `free` of one deck to `observations`.
FitProblem single_deck_problem(const TransportInput& deck,
                               std::span<const Observation> observations,
                               std::span<const FreeParameter> free, const ErrorModel& errors = {});

// Every experiment's observations in turn: the order of a fit's values and residuals.
std::vector<Observation> all_observations(const FitProblem& problem);

// The weight of each of all_observations under the problem's error model.
std::vector<double> problem_weights(const FitProblem& problem);

// The search axis of each free value: its range in the deck of its first target, narrowed by its
// bounds.
std::vector<SearchAxis> problem_axes(const FitProblem& problem);

// Each free value's start: its value in the deck of its first target.
std::vector<double> problem_initial_values(const FitProblem& problem);

class ForwardModel;
struct FitResult;
// Fills the experiments of `result` (fitted decks, groups, SSQ and n of each) from the estimate
// `x` and the weights, fitted values and residuals already in `result`.
void describe_experiments(const FitProblem& problem, const ForwardModel& model,
                          std::span<const double> x, FitResult& result);

// A fault of the fit's input, found before any computing: which input it concerns.
struct FitInputProblem {
  enum class Source { deck, data, free } source = Source::free;
  std::size_t experiment = 0;        // of a deck or data problem
  int line = 0;                      // of the data file, when it applies
  std::optional<std::size_t> value;  // the free value a free problem concerns
  std::string problem;
};

}  // namespace tavo
