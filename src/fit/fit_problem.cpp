/*
 * Assembles and checks a FitProblem: experiments, each with a deck and observations, and free
 * values, each writing one or more (experiment, deck name) targets. The helpers concatenate
 * observations and weights experiment by experiment, so row i of those lists lines up with
 * result.residuals and result.weights. describe_experiments relies on the same order to split a
 * fitted result back into experiments. check_fit_problem returns the first problem found, in this
 * order: deck refusals, free values, field combinations, the error model, observation rows, the
 * row count, then the options.
 */
#include "fit/fit_problem.h"

#include <cmath>

#include "fit/field_parameters.h"
#include "fit/fit.h"
#include "model/transport_problem.h"
#include "solve/deck_checks.h"

namespace tavo {

FitProblem single_deck_problem(const TransportInput& deck,
                               std::span<const Observation> observations,
                               std::span<const FreeParameter> free, const ErrorModel& errors) {
  FitProblem problem;
  // The single experiment has an empty name; each parameter targets experiment 0 under its own
  // name.
  problem.experiments.push_back(
      Experiment{"", deck, std::vector<Observation>(observations.begin(), observations.end())});
  for (const FreeParameter& parameter : free) {
    problem.values.push_back(FitValue{parameter, {Target{0, parameter.name}}});
  }
  problem.errors = errors;
  return problem;
}

std::vector<Observation> all_observations(const FitProblem& problem) {
  std::vector<Observation> rows;
  for (const Experiment& experiment : problem.experiments) {
    rows.insert(rows.end(), experiment.observations.begin(), experiment.observations.end());
  }
  return rows;
}

// model_weights gives one vector per experiment; concatenating them keeps the same order as
// all_observations.
std::vector<double> problem_weights(const FitProblem& problem) {
  std::vector<std::span<const Observation>> experiments;
  for (const Experiment& experiment : problem.experiments) {
    experiments.emplace_back(experiment.observations);
  }
  std::vector<double> all;
  for (const std::vector<double>& w : model_weights(problem.errors, experiments)) {
    all.insert(all.end(), w.begin(), w.end());
  }
  return all;
}

// Each value is searched in the deck of its first target, under the target's deck name ("PHI", not
// "tracer.PHI"). search_axes runs once per experiment on only the values it owns, and found[k] is
// placed back at owned[k]. Every value needs at least one target because front() is called.
std::vector<SearchAxis> problem_axes(const FitProblem& problem) {
  std::vector<SearchAxis> axes(problem.values.size());
  for (std::size_t e = 0; e < problem.experiments.size(); ++e) {
    // The values whose first target lies in this experiment, searched in its deck.
    std::vector<std::size_t> owned;
    std::vector<FreeParameter> free;
    for (std::size_t j = 0; j < problem.values.size(); ++j) {
      const FitValue& value = problem.values[j];
      if (value.targets.front().experiment != e) continue;
      owned.push_back(j);
      free.push_back(
          FreeParameter{value.targets.front().name, value.parameter.lower, value.parameter.upper});
    }
    if (owned.empty()) continue;
    const Experiment& experiment = problem.experiments[e];
    const std::vector<SearchAxis> found =
        search_axes(experiment.deck, free, experiment.observations);
    for (std::size_t k = 0; k < owned.size(); ++k) axes[owned[k]] = found[k];
  }
  return axes;
}

std::vector<double> problem_initial_values(const FitProblem& problem) {
  std::vector<double> initial;
  for (const FitValue& value : problem.values) {
    const Target& first = value.targets.front();
    initial.push_back(
        free_value_of(problem.experiments[first.experiment].deck, first.name).value_or(0.0));
  }
  return initial;
}

void describe_experiments(const FitProblem& problem, const ForwardModel& model,
                          std::span<const double> x, FitResult& result) {
  result.experiments.clear();
  // `first` is the starting row of each experiment in the concatenated arrays. With 5 and 3 rows,
  // the second experiment has first = 5 and count = 3.
  std::size_t first = 0;
  for (std::size_t e = 0; e < problem.experiments.size(); ++e) {
    const Experiment& experiment = problem.experiments[e];
    ExperimentFit part;
    part.name = experiment.name;
    part.first = first;
    part.count = experiment.observations.size();
    for (std::size_t i = first; i < first + part.count; ++i) {
      if (result.weights[i] > 0) ++part.n;
      part.ssq += result.weights[i] * result.residuals[i] * result.residuals[i];
    }
    for (const Observation& row : experiment.observations) {
      // The columns are flagged when any row has a sigma, or any row without a sigma has a weight
      // other than 1.
      result.sigma_column = result.sigma_column || row.sigma > 0;
      result.weight_column = result.weight_column || (row.sigma == 0 && row.weight != 1);
    }
    part.fitted_deck = model.deck_at(x, e);
    part.groups = derive_parameters(part.fitted_deck, part.fitted_deck.L);
    first += part.count;
    result.experiments.push_back(std::move(part));
  }
  // The top-level deck and groups come from the first experiment, so at least one experiment is
  // required.
  result.fitted_deck = result.experiments.front().fitted_deck;
  result.groups = result.experiments.front().groups;
  result.errors = problem.errors;
  // Uses the overall ssq, n and p, which must already be set on result.
  result.information = information_criteria(result.ssq, result.n, result.p);
}

std::optional<FitInputProblem> check_fit_problem(const FitProblem& problem,
                                                 const FitOptions& options) {
  using Source = FitInputProblem::Source;
  const std::size_t count = problem.experiments.size();
  auto named = [&problem, count](std::size_t e, const std::string& text) {
    // In a fit of several experiments each problem names its experiment.
    return count > 1 ? problem.experiments[e].name + ": " + text : text;
  };
  for (std::size_t e = 0; e < count; ++e) {
    const TransportInput& deck = problem.experiments[e].deck;
    // Deck refusals are reported before anything about free values.
    if (std::optional<DeckFinding> refusal = find_refusal(deck)) {
      return FitInputProblem{Source::deck, e, 0, std::nullopt, std::move(refusal->message)};
    }
  }
  if (problem.values.empty()) {
    return FitInputProblem{Source::free, 0, 0, std::nullopt, "no free parameters are named"};
  }
  // names_in[e] collects every deck name that some value sets in experiment e.
  std::vector<std::vector<std::string>> names_in(count);
  for (std::size_t j = 0; j < problem.values.size(); ++j) {
    const FitValue& value = problem.values[j];
    // Report names are compared pairwise, and the later duplicate's index j is the one reported.
    for (std::size_t k = 0; k < j; ++k) {
      if (problem.values[k].parameter.name == value.parameter.name) {
        return FitInputProblem{Source::free, 0, 0, j, value.parameter.name + " is named twice"};
      }
    }
    for (const Target& target : value.targets) {
      const std::size_t e = target.experiment;
      for (const std::string& earlier : names_in[e]) {
        // Two values writing the same deck value in one experiment would conflict.
        if (earlier == target.name) {
          return FitInputProblem{Source::free, e, 0, j,
                                 named(e, target.name + " is set by two free values")};
        }
      }
      names_in[e].push_back(target.name);
      const FreeParameter parameter{target.name, value.parameter.lower, value.parameter.upper};
      // Bounds are checked against the target's own deck under its deck name.
      if (auto found = free_parameter_problem(problem.experiments[e].deck, parameter)) {
        return FitInputProblem{Source::free, e, 0, j, named(e, *found)};
      }
    }
  }
  for (std::size_t e = 0; e < count; ++e) {
    // Combinations are checked per experiment, only after all of its names are gathered.
    if (auto found = check_field_combination(problem.experiments[e].deck, names_in[e])) {
      return FitInputProblem{Source::free, e, 0, std::nullopt, named(e, *found)};
    }
  }
  if (auto reason = problem.errors.invalid_reason()) {
    return FitInputProblem{Source::free, 0, 0, std::nullopt, *reason};
  }
  std::size_t positive = 0;
  for (std::size_t e = 0; e < count; ++e) {
    const Experiment& experiment = problem.experiments[e];
    for (const Observation& observation : experiment.observations) {
      if (auto found = observation_problem(observation)) {
        return FitInputProblem{Source::data, e, observation.line, std::nullopt, *found};
      }
      const double position[] = {observation.position};
      // One position is checked at a time; any count outside means the row lies beyond the deck.
      if (const PositionFindings outside = check_positions(experiment.deck, position);
          outside.outside > 0) {
        return FitInputProblem{Source::data, e, observation.line, std::nullopt, outside.first};
      }
      if (observation.weight > 0) ++positive;
      if (std::string found; !observed_member(experiment.deck, observation.member, &found)) {
        return FitInputProblem{Source::data, e, observation.line, std::nullopt, found};
      }
      // A flux row asks whether the evaluation options with flux switched on are valid.
      if (observation.observe == Observed::flux) {
        EvaluationOptions flux = options.evaluation;
        flux.flux = true;
        if (auto reason = flux.invalid_reason()) {
          return FitInputProblem{
              Source::data, e, observation.line, std::nullopt,
              "a flux-averaged observation, which this build cannot compute (" + *reason + ")"};
        }
      }
    }
    if (auto found = error_model_problem(problem.errors, experiment.observations)) {
      return FitInputProblem{Source::data, e, 0, std::nullopt, *found};
    }
  }
  const std::size_t p = problem.values.size();
  // For example, 3 rows of positive weight and 4 values give "3 observations of positive weight
  // cannot determine 4 free parameters".
  if (positive < p) {
    return FitInputProblem{
        Source::data, 0, 0, std::nullopt,
        std::to_string(positive) + (positive == 1 ? " observation" : " observations") +
            " of positive weight cannot determine " + std::to_string(p) + " free parameters"};
  }
  if (auto reason = options.invalid_reason())
    return FitInputProblem{Source::free, 0, 0, std::nullopt, *reason};
  return std::nullopt;
}

}  // namespace tavo
